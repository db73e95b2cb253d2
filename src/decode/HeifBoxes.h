#pragma once
// What the helper reads from a HEIF-family file's boxes itself, before any
// library sees it: which library is to decode it. Bounds-checked on any
// bytes, and fuzzed (fuzz/HeifBoxesFuzz.cpp).
#include <cstddef>

namespace moravel::decode {

enum class EHeifLibrary { kLibheif, kLibavif };

// libavif for AVIF (the ftyp box names avif, avis or msf1 and no HEVC brand:
// heic, heix, heim, heis, hevc, hevx, hevm, hevs), libheif for the rest
// (HEIC, and plain mif1 files, which libheif tells apart itself). One AVIF
// kind goes to libheif all the same: a grid whose dimg references list its
// tiles out of the order of their item numbers, which libavif 0.11 lays out
// by item number where the references' order is the one that counts.
EHeifLibrary ChooseHeifLibrary(const void* data, std::size_t size);

}  // namespace moravel::decode
