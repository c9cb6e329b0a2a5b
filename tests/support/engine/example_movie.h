#pragma once
// The built-in example movie: a few seconds of a small desktop with cursor
// moves, a click, typing, a text box with a callout, a marker that pauses
// and a sound track (a tone), written by the engine's own movie writer.
#include <cstdint>
#include <string>
#include <vector>

namespace qx::example {

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr const char* kMarkerText = "Try it yourself";
constexpr const char* kTextBoxText = "Click here to say hello";
constexpr const char* kTypedText = "Hello";
constexpr const char* kSoundName = "tone.wav";

// A 16-bit mono PCM WAV file of a sine tone.
std::vector<uint8_t> ToneWav(int hz, int ms, int rate = 22050);

// Writes the movie file; false (and an error logged) when it cannot.
bool WriteExampleMovie(const std::string& path);

}  // namespace qx::example
