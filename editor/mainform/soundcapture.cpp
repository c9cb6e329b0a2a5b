// Whether this machine can record sound, asked once when the window shows.
#include <QMetaObject>
#include <algorithm>
#include <iterator>

#include "diagnostics/log.h"
#include "editor/mainform/mainform.h"
#include "platform/audio/capture/capture.h"

namespace qx::editor {

namespace {
// The recorder options' format list: the standard waveform-audio bits.
constexpr int kFormatOrder[] = {1, 4, 2, 8, 16, 64, 32, 128, 256, 1024, 512, 2048};
}  // namespace

void TMainForm::InitializeSound() {
  fSoundCapture = false;
  SoundFormats.clear();
  if (soundProbe_.joinable()) return;  // asked already
  // The answer comes from the sound server, which may be slow to reply:
  // the first frame does not wait for it.
  soundProbe_ = std::jthread([this, waitMs = SoundProbeWaitMs](std::stop_token stop) {
    qx::Error err;
    bool found = audio::FindCaptureDevice(&err, waitMs, stop);
    // Stopped: the window is going. An answer posted before that is
    // dropped with the window (the join comes before QObject's destructor).
    if (stop.stop_requested()) return;
    if (!found) LogInfo("%s no capture device: %s", QX_FUNC, err.Message().c_str());
    QMetaObject::invokeMethod(this, [this, found] { SoundCaptureFound(found); },
                              Qt::QueuedConnection);
  });
}

void TMainForm::SoundCaptureFound(bool found) {
  soundProbeDone_ = true;
  SoundFormats.clear();
  // The sound server converts to whatever is asked: every format is on offer.
  if (found) SoundFormats.assign(std::begin(kFormatOrder), std::end(kFormatOrder));
  if (SoundFormats.empty()) {
    fSoundCapture = false;
    nSoundFormat = 0;
    return;
  }
  fSoundCapture = true;
  auto has = [&](int bit) { return std::find(SoundFormats.begin(), SoundFormats.end(), bit) != SoundFormats.end(); };
  if (!has(nSoundFormat)) nSoundFormat = has(64) ? 64 : SoundFormats.front();
}

}  // namespace qx::editor
