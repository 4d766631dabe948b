/*
 * Cuts the file name off a path: out/a.png gives out, a.png gives a dot.
 */
#include "destination_path.h"

std::wstring DestinationDirectory(const std::wstring& destination) {
    const std::wstring::size_type separator = destination.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return L".";
    return destination.substr(0, separator);
}
