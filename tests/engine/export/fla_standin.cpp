// A stand-in FLA writer library for the export tests: every call is
// appended as a line to the file named by QX_FLA_CALLS; the saved document
// is that list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
uint32_t next = 100;
void Log(const std::string& s) {
  const char* f = getenv("QX_FLA_CALLS");
  if (!f) return;
  if (FILE* o = fopen(f, "a")) {
    fprintf(o, "%s\n", s.c_str());
    fclose(o);
  }
}
std::string N(long v) { return std::to_string(v); }
}  // namespace

extern "C" {
uint32_t flaCreateDocument(int32_t w, int32_t h) {
  Log("CreateDocument " + N(w) + " " + N(h));
  return 1;
}
void flaDeleteDocument(uint32_t d) { Log("DeleteDocument " + N(d)); }
uint32_t flaCreateMediaBitsFromFile(uint32_t, const char*) { return 0; }
void flaSaveDocument(uint32_t d, const char* name) {
  Log("SaveDocument " + N(d));
  if (FILE* o = fopen(name, "w")) {
    fputs("FLA stand-in\n", o);
    fclose(o);
  }
}
uint32_t flaCreateFrame(uint32_t d) {
  Log("CreateFrame " + N(d));
  return 10;
}
void flaSetFrameDuration(uint32_t f, int32_t n) { Log("SetFrameDuration " + N(f) + " " + N(n)); }
void flaFrameAddRectangle() {}
void flaFrameAddBitmap() {}
uint32_t flaCreateMediaBitsFromDib(uint32_t d, int32_t bpp, int32_t w, int32_t h, int32_t, int32_t, const void* rows) {
  // The bottom-left pixel, to show the rows arrive bottom-up.
  const uint32_t first = rows ? *static_cast<const uint32_t*>(rows) & 0xFFFFFF : 0;
  char px[16];
  snprintf(px, sizeof px, "%06X", first);
  Log("CreateMediaBitsFromDib " + N(d) + " " + N(bpp) + " " + N(w) + "x" + N(h) + " " + px);
  return next++;
}
uint32_t flaCreateSymbol(uint32_t d) {
  Log("CreateSymbol " + N(d));
  return next++;
}
void flaSymbolAddRectangle() {}
void flaFrameAddSymbol(uint32_t f, uint32_t s, int32_t x, int32_t y) {
  Log("FrameAddSymbol " + N(f) + " " + N(s) + " " + N(x) + "," + N(y));
}
void flaSymbolAddBitmap(uint32_t s, uint32_t m, int32_t x, int32_t y) {
  Log("SymbolAddBitmap " + N(s) + " " + N(m) + " " + N(x) + "," + N(y));
}
uint32_t flaCloneFrame(uint32_t d, uint32_t f) {
  Log("CloneFrame " + N(d) + " " + N(f));
  return f + 1;
}
}
