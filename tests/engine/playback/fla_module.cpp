// A stand-in FLA writer library for the loader test: every entry point,
// or (FLA_INCOMPLETE) all but flaCloneFrame.
#include <cstdint>

extern "C" {
// Packs the size into one handle, w * 10000 + h, so the loader test can see the call reached this
// code: 800 x 600 gives 8000600.
uint32_t flaCreateDocument(int32_t w, int32_t h) { return uint32_t(w * 10000 + h); }
void flaDeleteDocument(uint32_t) {}
uint32_t flaCreateMediaBitsFromFile(uint32_t, const char*) { return 0; }
void flaSaveDocument(uint32_t, const char*) {}
uint32_t flaCreateFrame(uint32_t) { return 1; }
void flaSetFrameDuration(uint32_t, int32_t) {}
void flaFrameAddRectangle() {}
void flaFrameAddBitmap() {}
uint32_t flaCreateMediaBitsFromDib(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const void*) {
  return 2;
}
uint32_t flaCreateSymbol(uint32_t) { return 3; }
void flaSymbolAddRectangle() {}
void flaFrameAddSymbol(uint32_t, uint32_t, int32_t, int32_t) {}
void flaSymbolAddBitmap(uint32_t, uint32_t, int32_t, int32_t) {}
#ifndef FLA_INCOMPLETE
// Returns f + 1, so 41 gives 42, which shows the entry point was found and called.
uint32_t flaCloneFrame(uint32_t, uint32_t f) { return f + 1; }
#endif
}
