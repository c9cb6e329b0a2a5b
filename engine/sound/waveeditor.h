#pragma once
// Reads and changes RIFF/WAVE files directly: format and data position,
// empty files, cut, split, join, PCM format conversion, raw data reads for
// the exports, and the mixer. Edits that rewrite a file build the new file
// beside it and rename it over the old one when complete.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sound/soundfile.h"
#include "engine/sound/soundmixitem.h"
#include "engine/sound/waveformat.h"

namespace qx::sound {

class TWaveEditor final : public SoundDataReader {
 public:
  // Loaded when the file exists (or could be created empty in `format`)
  // and its header reads.
  explicit TWaveEditor(const std::string& fileName, const WaveFormat* format = nullptr);
  ~TWaveEditor();
  TWaveEditor(const TWaveEditor&) = delete;
  TWaveEditor& operator=(const TWaveEditor&) = delete;

  [[nodiscard]] bool ReadHeader();

  // The format as an 18-byte WAVEFORMATEX with cbSize 0.
  bool GetFormat(std::vector<uint8_t>* out) const;
  bool GetFormat(WaveFormat* out) const;
  // The PCM format of a readable PCM WAVE file, cbSize 0.
  static bool GetFormat(const std::string& fileName, WaveFormat* out);

  // Cuts frames [frame(from), frame(to)) out; to = -1 cuts to the end.
  [[nodiscard]] bool DeleteSample(int64_t from, int64_t to, qx::Error* err = nullptr);
  // The file keeps the part before `position`; `second` gets the rest.
  [[nodiscard]] bool SplitFile(const std::string& second, int64_t position, qx::Error* err = nullptr);

  [[nodiscard]] static bool JoinFiles(const std::vector<std::string>& list, const std::string& output,
                        qx::Error* err = nullptr);
  [[nodiscard]] static bool ConvertToFormat(const std::string& source, const std::string& destination,
                              const WaveFormat& target, qx::Error* err = nullptr);
  [[nodiscard]] static bool CreateEmptyFile(const std::string& fileName, const WaveFormat& format,
                              qx::Error* err = nullptr);
  // Mixes the items into `resultFile` from `start` to `end` ms.
  [[nodiscard]] static bool MixFiles(const std::string& resultFile, const std::vector<SoundMixItem>& items,
                       int32_t start, int32_t end, qx::Error* err = nullptr);

 private:
  uint64_t DataStart() const override { return data_.dataOffset; }
  uint32_t DataBytes() const override { return data_.size; }

  // Frame number of a time in ms.
  int64_t FrameOf(int64_t ms) const;

  WaveFormat format_;
  ChunkInfo riff_, data_, fmt_;
  uint64_t fileSize_ = 0;
};

}  // namespace qx::sound
