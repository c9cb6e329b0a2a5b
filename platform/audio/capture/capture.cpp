/*
 * Chooses where sound is captured from. A factory installed by tests takes precedence over
 * everything else. Otherwise QX_AUDIO_CAPTURE, read again on every call, selects the PulseAudio
 * source, the tone source or none. FindCaptureDevice and OpenCapture make the same choice. The
 * factory is copied out under its mutex, so calling it runs unlocked and may itself install
 * another factory.
 */
#include "platform/audio/capture/capture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qx::audio {

// Defined beside their sources.
[[nodiscard]] bool FindPulseSource(Error* err, int timeoutMs, std::stop_token stop);
[[nodiscard]] std::unique_ptr<CaptureStream> OpenPulseCapture(const PcmFormat& format, Error* err,
                                                int timeoutMs);
[[nodiscard]] std::unique_ptr<CaptureStream> OpenToneCapture(const PcmFormat& format, double hz);

namespace {

std::mutex g_factoryMu;
// A function-local static, so the factory exists before any caller first uses it; it is only
// touched with g_factoryMu held.
CaptureFactory& Factory() {
  static CaptureFactory f;
  return f;
}

CaptureFactory CurrentFactory() {
  std::lock_guard<std::mutex> l(g_factoryMu);
  return Factory();
}

enum class Source { Pulse, Tone, None };

// For example, "tone:440" gives Tone at 440 Hz; "tone" or "tone:abc" (atof gives 0) keeps 1000.
// Any unmatched value, such as "alsa", counts as None, not Pulse.
Source Configured(double* hz) {
  const char* v = std::getenv("QX_AUDIO_CAPTURE");
  *hz = 1000;
  if (!v || !*v || std::strcmp(v, "pulse") == 0) return Source::Pulse;
  if (std::strcmp(v, "none") == 0) return Source::None;
  if (std::strncmp(v, "tone", 4) == 0) {
    if (v[4] == ':') {
      double f = std::atof(v + 5);
      if (f > 0) *hz = f;
    }
    return Source::Tone;
  }
  return Source::None;
}

// For example, 44100 Hz stereo 16-bit passes, while 24-bit or six channels is refused before any
// source is asked.
bool Usable(const PcmFormat& f) {
  return f.rate >= 1000 && f.rate <= 192000 && (f.channels == 1 || f.channels == 2) &&
         (f.bits == 8 || f.bits == 16);
}

}  // namespace

void SetCaptureFactory(CaptureFactory factory) {
  std::lock_guard<std::mutex> l(g_factoryMu);
  Factory() = std::move(factory);
}

bool FindCaptureDevice(Error* err, int timeoutMs, std::stop_token stop) {
  // An installed factory counts as a device without being asked whether it would accept a format.
  if (CurrentFactory()) return true;
  double hz;
  switch (Configured(&hz)) {
    case Source::Tone: return true;
    case Source::None:
      SetError(err, "capture is switched off (QX_AUDIO_CAPTURE)");
      return false;
    case Source::Pulse: break;
  }
  return FindPulseSource(err, timeoutMs, stop);
}

std::unique_ptr<CaptureStream> OpenCapture(const PcmFormat& format, Error* err,
                                           int timeoutMs) {
  // The format check comes before the factory, so test sources never see a format the real sources
  // would be spared.
  if (!Usable(format)) {
    SetError(err, "unsupported capture format");
    return nullptr;
  }
  if (CaptureFactory f = CurrentFactory()) {
    auto s = f(format);
    if (!s) SetError(err, "the test source refused the format");
    return s;
  }
  double hz;
  switch (Configured(&hz)) {
    case Source::Tone: return OpenToneCapture(format, hz);
    case Source::None:
      SetError(err, "capture is switched off (QX_AUDIO_CAPTURE)");
      return nullptr;
    case Source::Pulse: break;
  }
  return OpenPulseCapture(format, err, timeoutMs);
}

}  // namespace qx::audio
