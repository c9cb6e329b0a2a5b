// Feeds arbitrary bytes to the WAVE and MP3 readers as a file: header and
// frame parsing, export reads, conversion and a cut must never read or write
// out of bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/sound/mp3editor.h"
#include "engine/sound/waveeditor.h"
#include "tests/fuzz/fuzz_env.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::sound;
  const std::string f = qx::fuzz::Dir() + "/in", out = qx::fuzz::Dir() + "/out.wav";
  FILE* fp = std::fopen(f.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);

  std::vector<uint8_t> buf(4096);
  {
    TWaveEditor wav(f);
    if (wav.OpenForRead()) {
      for (int32_t off = 0; wav.ReadData(buf.data(), off, 4096) > 0; off += 4096) {
      }
    }
    WaveFormat fmt;
    if (size < 65536 && TWaveEditor::GetFormat(f, &fmt))
      (void)TWaveEditor::ConvertToFormat(f, out, WaveFormat::Pcm(1, 22050, 8));
    (void)wav.DeleteSample(1, 3);
  }
  ::unlink(out.c_str());
  fp = std::fopen(f.c_str(), "wb");
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  {
    TMP3Editor mp3(f);
    std::vector<uint8_t> frames;
    if (mp3.OpenForRead()) {
      // Only faults count here.
      (void)mp3.ReadFrames(&frames, 0, 1 << 20);
      (void)mp3.ReadData(buf.data(), 0, 4096);
    }
    (void)mp3.DeleteSample(10, 30);
  }
  return 0;
}
