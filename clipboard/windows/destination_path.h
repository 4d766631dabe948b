#pragma once
// Where the temporary file of an atomic write goes: the destination's own
// directory, so that the final rename stays on one volume.

#include <string>

// The text before the last '\' or '/' of `destination` (empty when that
// separator is the first character), or "." when there is no separator.
std::wstring DestinationDirectory(const std::wstring& destination);
