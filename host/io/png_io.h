// PNG files through libpng, the common case, kept free of any heavier image
// library so that a run on PNG files starts fast.
#pragma once

#include <cstdio>
#include <string>

#include "io/image_io.h"
#include "io/output_file.h"

namespace quellith::host {

// True when `bytes` (at least 8) start with the PNG signature.
bool HasPngSignature(const unsigned char* bytes, std::size_t count);

// Reads a PNG file, positioned at its start, into `sink`: 8 or 16 bits as
// stored (lower depths and palettes come in at 8), grey spread to red, green
// and blue, transparency chunks as alpha, opaque without. False with a
// one-line reason.
bool ReadPng(std::FILE* file, const RowSink& sink, std::string& error);

// Writes the rows of `source` as RGBA at its depth, with zlib at `level` (0-9).
bool WritePng(OutputFile& file, const RowSource& source, int level, std::string& error);

}  // namespace quellith::host
