/*
 * Maps hundredths of a decibel to a linear amplitude gain between 0 and 1.
 */
#include <cmath>

#include "platform/audio/playback.h"

namespace qx::audio {

double GainOfVolume(int32_t hundredthsDb) {
  if (hundredthsDb <= -10000) return 0.0;
  if (hundredthsDb >= 0) return 1.0;
  return std::pow(10.0, hundredthsDb / 2000.0);
}

}  // namespace qx::audio
