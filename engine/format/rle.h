#pragma once
// Run-length coding of 32-bit screen pixels, in place. A run word is
// length << 24 | colour (B bits 0-7, G 8-15, R 16-23), runs of 1 to 255
// pixels in buffer order (bottom row first), continuing across row ends.
// The top byte of a pixel has no meaning; pixels that differ only there
// still start a new run.
#include <cstddef>
#include <cstdint>

namespace qx::engine {

// Codes the sizeBytes / 4 pixels at the start of the buffer into run words
// written over them; returns the coded size in bytes (never more than the
// raw size). A buffer under four bytes is left alone and codes to 0.
[[nodiscard]] size_t EncodeRLEBmp(uint32_t* pixels, size_t sizeBytes);

// Decodes codedBytes / 4 run words at the start of a buffer of decodedBytes
// in place, from the last run word and the last pixel backwards, so no run
// word is overwritten before it is read. Never writes outside the
// decodedBytes / 4 pixels: lengths that add up to more stop at pixel 0,
// fewer leave the first pixels as they were (with well-formed data pixel 0
// keeps the first run word unless that run has length 1; its low 24 bits
// are the right colour). A length of 0 writes nothing. False, with nothing
// written, when codedBytes > decodedBytes.
[[nodiscard]] bool DecodeRLEBmp(uint32_t* buffer, size_t codedBytes, size_t decodedBytes);

}  // namespace qx::engine
