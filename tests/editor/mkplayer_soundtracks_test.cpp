// The document's sound tracks as the user edits them: adding, replacing and
// deleting a sound, the track list, writing a track to a file, cutting and
// splitting tracks with the frames, recording a track while playing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "editor/document/mkplayer.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/export/aviexport.h"
#include "engine/playback/zoplayer.h"
#include "engine/sound/soundplayer.h"
#include "platform/vfw/vfw.h"
#include "platform/process/process.h"
#include "platform/common/paths.h"
#include "platform/thread/thread.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/soundrec/soundrec_support.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using namespace qx::engine;
using qx::sound::TSoundPlayer;
using qx::test::Bytes;
using qx::test::MovieBuilder;
using qx::test::TestPath;
namespace fs = std::filesystem;

// Answers the sound dialog from the test and keeps what it was shown.
class ScriptedSoundHost : public MkSoundHost {
 public:
  bool RunSoundDialog(SoundFormValues& v) override {
    shown.push_back(v);
    return answer ? answer(v) : false;
  }
  std::function<bool(SoundFormValues&)> answer;
  std::vector<SoundFormValues> shown;
};

// A sine tone made by sox: WAV (8 kHz mono 16-bit) or MP3 (44.1 kHz).
std::string Tone(const std::string& name, int ms) {
  const std::string path = TestPath(name);
  const std::string secs = std::to_string(ms / 1000.0);
  std::string cmd;
  if (path.ends_with(".mp3"))
    cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + secs +
          " -c:a libmp3lame -b:a 128k -write_xing 0 '" + path + "'";
  else
    cmd = "sox -n -r 8000 -c 1 -b 16 '" + path + "' synth " + secs + " sine 440";
  EXPECT_EQ(qx::test::RunCapture(cmd), 0) << cmd;
  return path;
}

// The duration in ms as a peer reads it: soxi for WAV, ffprobe for MP3.
double PeerDuration(const std::string& file) {
  std::string out;
  const std::string cmd = qx::paths::Extension(file) == ".mp3"
                              ? "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"
                              : "soxi -D '" + file + "'";
  if (qx::test::RunCapture(cmd, &out) != 0 || out.empty()) return -1;
  return std::stod(out) * 1000.0;
}

bool HavePeers() { return qx::test::HaveProgram("sox") && qx::test::HaveProgram("ffprobe") && qx::test::HaveProgram("ffmpeg"); }

struct Doc {
  explicit Doc(const MovieBuilder& b, const std::string& name = "m.qxr") : file(TestPath(name)) {
    EXPECT_TRUE(b.WriteQXR(file));
    doc = std::make_unique<MkPlayer>(nullptr, nullptr);
    doc->SoundUi = &host;
    EXPECT_TRUE(doc->OpenFile(file, false));
  }
  ZoFrameManager& fm() { return *doc->Player->GetFrameManager(); }
  ZoMovie& movie() { return *doc->Player->GetMovie(); }
  ActionRecord& rec(const ExtSoundFile& s) { return *movie().GetAction(s.actionIndex); }
  int frameOf(const ExtSoundFile& s) { return fm().FindActionFrame(s.actionIndex, 0); }
  bool startsSound(int frame) { return fm().GetFrame(frame)->HasFlag(FRAME_NEW_SOUND); }
  // The entries of a track, in action order.
  std::vector<ExtSoundFile*> track(int32_t t) {
    std::vector<ExtSoundFile*> out;
    for (auto& s : movie().sounds())
      if (rec(*s).Get(act::Sound::Track) == t) out.push_back(s.get());
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->actionIndex < b->actionIndex; });
    return out;
  }
  std::string file;
  ScriptedSoundHost host;
  std::unique_ptr<MkPlayer> doc;
};

class SoundTracks : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QX_AUDIO_OUTPUT", "null", 1);
    if (!HavePeers()) GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed";
  }
};

// Chooses `file` in the dialog, with "Auto Repeat" as given.
std::function<bool(SoundFormValues&)> Choose(const std::string& file, bool loop = false) {
  return [file, loop](SoundFormValues& v) {
    v.fileText = v.soundFileName = file;
    v.fileChanged = true;
    v.loop = loop;
    return true;
  };
}

TEST_F(SoundTracks, AddedSoundPlaysAnOwnCopyCutToTheMoviesEnd) {
  for (const char* ext : {".wav", ".mp3"}) {
    SCOPED_TRACE(ext);
    const std::string chosen = Tone(std::string("tone") + ext, 2000);
    const std::string chosenBytes = qx::test::ReadFile(chosen);
    MovieBuilder b = qx::test::ColourMovie(40);
    Doc d(b, std::string("add") + ext + ".qxr");
    d.host.answer = Choose(chosen);
    qx::test::MessageCapture boxes;
    const int n = d.doc->GetNumFrames();
    ASSERT_GT(n, 35);
    d.doc->InsertSound(30);  // a few frames of 40 ms before the end
    ASSERT_EQ(d.movie().sounds().size(), 1u);
    ASSERT_EQ(d.host.shown.size(), 1u);
    EXPECT_TRUE(d.host.shown[0].loopEnabled);
    EXPECT_FALSE(d.host.shown[0].editMode);
    ExtSoundFile& s = *d.movie().sounds()[0];
    ActionRecord& r = d.rec(s);
    EXPECT_EQ(d.frameOf(s), 30);
    EXPECT_TRUE(d.startsSound(30));
    EXPECT_EQ(r.Get(act::Sound::Track), 1);
    EXPECT_EQ(r.Get(act::Sound::Length), (n - 30) * 40);
    EXPECT_EQ(r.Get(act::Sound::Volume), 100);
    EXPECT_EQ(r.Get(act::Sound::Format), std::string(ext) == ".wav" ? 1 : 2);
    EXPECT_EQ(r.GetString(act::Sound::Name), chosen);
    EXPECT_TRUE(d.doc->fModified);
    ASSERT_NE(s.file->fileName, chosen);
    EXPECT_NEAR(PeerDuration(s.file->fileName), (n - 30) * 40, std::string(ext) == ".wav" ? 1 : 30);
    EXPECT_EQ(qx::test::ReadFile(chosen), chosenBytes);  // the user's file is never changed
    EXPECT_TRUE(boxes.Texts().empty());

    // One track start a frame: a second add there shows nothing.
    d.doc->InsertSound(30);
    EXPECT_EQ(d.host.shown.size(), 1u);

    // A looping sound keeps its whole file.
    d.host.answer = Choose(chosen, true);
    d.doc->InsertSound(5);
    ASSERT_EQ(d.track(2).size(), 1u);
    EXPECT_EQ(d.rec(*d.track(2)[0]).Get(act::Sound::Loop), 1);
    EXPECT_EQ(d.rec(*d.track(2)[0]).Get(act::Sound::Length), (n - 5) * 40);
    EXPECT_NEAR(PeerDuration(d.track(2)[0]->file->fileName), PeerDuration(chosen), 1);

    // Saved and opened again: the copy's bytes are stored with the movie.
    const std::string copy = qx::test::ReadFile(s.file->fileName);
    ASSERT_TRUE(d.doc->SaveFile());
    MkPlayer again(nullptr, nullptr);
    ASSERT_TRUE(again.OpenFile(d.file, false));
    int found = 0;
    for (auto& e : again.Player->GetMovie()->sounds()) {
      const ActionRecord* q = again.Player->GetMovie()->GetAction(e->actionIndex);
      if (q->Get(act::Sound::Track) != 1) continue;
      ++found;
      EXPECT_EQ(again.Player->GetFrameManager()->FindActionFrame(e->actionIndex, 0), 30);
      EXPECT_EQ(q->Get(act::Sound::Length), (n - 30) * 40);
      EXPECT_EQ(qx::test::ReadFile(e->file->fileName), copy);
    }
    EXPECT_EQ(found, 1);
  }
}

TEST_F(SoundTracks, AFileThatDoesNotPlayChangesNothing) {
  const std::string bad = TestPath("notes.wav");
  ASSERT_TRUE(qx::test::WriteFile(bad, "these are not samples"));
  Doc d(qx::test::ColourMovie(10));
  d.host.answer = Choose(bad);
  qx::test::MessageCapture boxes;
  d.doc->InsertSound(2);
  EXPECT_TRUE(d.movie().sounds().empty());
  EXPECT_FALSE(d.startsSound(2));
  EXPECT_FALSE(d.doc->fModified);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "Open Sound");
  EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Warning);
  // Cancel adds nothing either.
  d.host.answer = nullptr;
  d.doc->InsertSound(2);
  EXPECT_TRUE(d.movie().sounds().empty());
}

// The sound of a file (the first stream) from `fromMs` to `toMs`, mono, as
// ffmpeg decodes it: its RMS level and the amplitude of its 660 Hz part (Goertzel), both
// relative to full scale, and the first millisecond at which 4 ms reach
// half the tone's level.
struct Heard {
  double rms = -1, tone = -1;
};
struct AviSound {
  std::vector<double> pcm;  // -1 .. 1
  int rate = 0;
  Heard At(double fromMs, double toMs) const {
    Heard h;
    const size_t a = size_t(fromMs * rate / 1000), b = std::min(pcm.size(), size_t(toMs * rate / 1000));
    if (a >= b) return h;
    double e = 0, s1 = 0, s2 = 0;
    const double c = 2 * std::cos(2 * M_PI * 660 / rate);
    for (size_t i = a; i < b; ++i) {
      e += pcm[i] * pcm[i];
      const double s0 = pcm[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double n = double(b - a);
    h.rms = std::sqrt(e / n);
    h.tone = 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / n;
    return h;
  }
  double Onset(double level) const {
    const size_t w = size_t(rate) / 250;
    for (size_t at = 0; at + w <= pcm.size(); at += size_t(rate) / 1000) {
      double e = 0;
      for (size_t i = at; i < at + w; ++i) e += pcm[i] * pcm[i];
      if (std::sqrt(e / double(w)) > level / 2) return double(at) * 1000 / rate;
    }
    return -1;
  }
};
AviSound DecodeSound(const std::string& avi) {
  AviSound s;
  std::string out;
  qx::test::RunCapture("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate "
                       "-of csv=p=0 '" + avi + "'", &out);
  s.rate = std::atoi(out.c_str());
  if (s.rate <= 0) return s;
  EXPECT_EQ(qx::test::RunCapture("ffmpeg -v error -i '" + avi + "' -map 0:a -ac 1 -f s16le - 2>/dev/null", &out), 0);
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, out.data() + i, 2);
    s.pcm.push_back(v / 32768.0);
  }
  return s;
}

// Every kind of sound file the player plays, added at 1 s of a 3 s movie:
// the exported AVI holds its 1 s, 660 Hz tone at half of full scale from
// 1 s to 2 s, silence around it.
TEST_F(SoundTracks, EverySoundFileThePlayerPlaysIsHeardInTheExport) {
  struct Case {
    const char* name;
    const char* sox;  // sox's output options
  };
  const Case cases[] = {
      {"u8_mono_22k.wav", "-r 22050 -c 1 -b 8 -e unsigned-integer"},
      {"u8_stereo_44k.wav", "-r 44100 -c 2 -b 8 -e unsigned-integer"},
      {"s16_mono_22k.wav", "-r 22050 -c 1 -b 16 -e signed-integer"},
      {"s16_stereo_44k.wav", "-r 44100 -c 2 -b 16 -e signed-integer"},
      {"s24_mono_22k.wav", "-r 22050 -c 1 -b 24 -e signed-integer"},
      {"s24_stereo_44k.wav", "-r 44100 -c 2 -b 24 -e signed-integer"},
      {"s32_mono_22k.wav", "-r 22050 -c 1 -b 32 -e signed-integer"},
      {"s32_stereo_44k.wav", "-r 44100 -c 2 -b 32 -e signed-integer"},
      {"f32_mono_22k.wav", "-r 22050 -c 1 -b 32 -e floating-point"},
      {"f32_stereo_44k.wav", "-r 44100 -c 2 -b 32 -e floating-point"},
      {"mono_22k.mp3", "-r 22050 -c 1 -C 128"},
      {"stereo_44k.mp3", "-r 44100 -c 2 -C 128"},
  };
  const double kLevel = 0.5;  // the tone's amplitude
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chosen = TestPath(c.name);
    const std::string cmd = std::string("sox -n ") + c.sox + " '" + chosen + "' synth 1 sine 660 vol 0.5";
    ASSERT_EQ(qx::test::RunCapture(cmd), 0) << cmd;
    Doc d(qx::test::ColourMovie(75));  // 76 frames of 40 ms
    d.host.answer = Choose(chosen);
    qx::test::MessageCapture boxes;
    d.doc->InsertSound(25);
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(d.movie().sounds().size(), 1u);
    // The track's player plays the whole file.
    const ExtSoundFile& e = *d.movie().sounds()[0];
    ASSERT_TRUE(e.player && e.player->IsLoaded());
    EXPECT_NEAR(double(e.player->GetDuration()), PeerDuration(chosen), 30);
    const std::string avi = TestPath("heard.avi");
    qx::vfw::COMPVARS cv;
    ASSERT_TRUE(d.doc->Player->ExportToAVI(avi, {},
                                           {.compressor = &cv, .width = qx::test::kW, .height = qx::test::kH,
                                            .aviRate = 25, .withSound = true}));
    const AviSound s = DecodeSound(avi);
    EXPECT_GT(s.rate, 0) << "no sound in the AVI file";
    if (s.rate <= 0) continue;
    EXPECT_NEAR(double(s.pcm.size()) / s.rate, 76 * 0.04, 0.01);
    const Heard tone = s.At(1100, 1900), before = s.At(100, 900), after = s.At(2100, 2900);
    EXPECT_NEAR(tone.tone, kLevel, 0.05);
    EXPECT_NEAR(tone.rms, kLevel / std::sqrt(2.0), 0.04);
    EXPECT_LT(before.rms, 0.01);
    EXPECT_LT(after.rms, 0.01);
    // An MP3 file starts with its encoder's delay, as ffmpeg plays it too.
    const double own = DecodeSound(chosen).Onset(kLevel / std::sqrt(2.0));
    EXPECT_NEAR(s.Onset(kLevel / std::sqrt(2.0)), 1000 + own, 10) << "the file's own start " << own;
    std::printf("%-20s tone %.3f rms %.3f before %.4f after %.4f onset %.0f ms\n", c.name, tone.tone, tone.rms,
                before.rms, after.rms, s.Onset(kLevel / std::sqrt(2.0)));
  }
}

TEST_F(SoundTracks, EditKeepsOrReplacesTheTrackAndDeleteAsksFirst) {
  const std::string first = Tone("first.wav", 1000), second = Tone("second.wav", 300);
  Doc d(qx::test::ColourMovie(40));
  d.host.answer = Choose(first);
  d.doc->InsertSound(4);
  ASSERT_EQ(d.track(1).size(), 1u);
  const std::string firstCopy = d.track(1)[0]->file->fileName;

  // The dialog shows the bare name; nothing chosen keeps the sound.
  d.doc->fModified = false;
  d.host.answer = [](SoundFormValues& v) { return true; };
  d.doc->EditSound(4);
  ASSERT_EQ(d.host.shown.size(), 2u);
  const SoundFormValues& shown = d.host.shown[1];
  EXPECT_EQ(shown.fileText, "first.wav");
  EXPECT_EQ(shown.soundFileName, first);
  EXPECT_EQ(shown.storedCopy, firstCopy);  // the preview plays the movie's copy
  EXPECT_TRUE(shown.editMode);
  EXPECT_FALSE(shown.loopEnabled);
  EXPECT_TRUE(d.doc->fModified);
  ASSERT_EQ(d.track(1).size(), 1u);
  EXPECT_EQ(d.track(1)[0]->file->fileName, firstCopy);

  // Another file: the old track and its copy go, a new track starts there.
  d.host.answer = Choose(second);
  d.doc->EditSound(4);
  EXPECT_FALSE(fs::exists(firstCopy));
  ASSERT_EQ(d.movie().sounds().size(), 1u);
  ExtSoundFile& s = *d.movie().sounds()[0];
  EXPECT_EQ(d.frameOf(s), 4);
  EXPECT_EQ(d.rec(s).Get(act::Sound::Track), 1);  // the highest number left is 0
  EXPECT_EQ(d.rec(s).GetString(act::Sound::Name), second);
  EXPECT_TRUE(d.startsSound(4));

  // Editing a frame without a sound shows nothing.
  d.doc->EditSound(5);
  EXPECT_EQ(d.host.shown.size(), 3u);

  qx::test::MessageCapture boxes;
  boxes.Answer(qx::ui::Answer::No);
  boxes.Answer(qx::ui::Answer::Yes);
  d.doc->DeleteSound(4);
  EXPECT_EQ(d.movie().sounds().size(), 1u);
  const std::string copy = s.file->fileName;
  d.doc->DeleteSound(4);
  EXPECT_TRUE(d.movie().sounds().empty());
  EXPECT_FALSE(d.startsSound(4));
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Do you really want to delete this sound?");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Delete Sound");
}

// Cuts and splits of a one-second tone that starts in frame 0, in WAV and
// in MP3 (whose frames are 26 ms long), each checked by soxi or ffprobe.
// Frames deleted while a beep of an MP3 main track runs across them (the
// recorder's MP3: 22,050 Hz mono, 32 kbit/s): the exported sound has no
// burst where the track was cut. Nothing clips, and nothing rises above
// the beeps by more than a granule beside the cut's silence can.
TEST_F(SoundTracks, DeletingFramesInsideAnMp3BeepLeavesNoBurst) {
  const std::string wav = TestPath("beeps.wav"), beeps = TestPath("beeps.mp3");
  ASSERT_EQ(qx::test::RunCapture("sox -n -r 22050 -c 1 -b 16 '" + wav +
                                 "' synth 0.6 sine 1000 gain -3 pad 0 0.4 repeat 2"), 0);
  ASSERT_EQ(qx::test::RunCapture("lame --quiet -b 32 --cbr -m m '" + wav + "' '" + beeps + "'"), 0);
  MovieBuilder b = qx::test::ColourMovie(75);
  b.AddMainSoundTrack(qx::test::ReadFile(beeps), 2);
  Doc d(b, "beeps.qxr");
  const auto exported = [&](const char* name) {
    const std::string avi = TestPath(name);
    qx::vfw::COMPVARS cv;
    EXPECT_TRUE(d.doc->Player->ExportToAVI(avi, {},
                                           {.compressor = &cv, .width = qx::test::kW, .height = qx::test::kH,
                                            .aviRate = 25, .withSound = true}));
    return DecodeSound(avi);
  };
  const auto peak = [](const AviSound& s) {
    double p = 0;
    for (double v : s.pcm) p = std::max(p, std::abs(v));
    return p;
  };
  const double whole = peak(exported("whole.avi"));
  ASSERT_GT(whole, 0.5);
  d.doc->DeleteFrames(30, 34, true);  // 1200-1400 ms, inside the second beep
  const AviSound cut = exported("cut.avi");
  ASSERT_GT(cut.rate, 0);
  EXPECT_LE(peak(cut), whole * 1.21);
  EXPECT_LT(peak(cut), 32767 / 32768.0);
  EXPECT_GT(cut.At(1400, 1500).rms, 0.3);  // the beep goes on after the cut
}

TEST_F(SoundTracks, CutsAndSplitsFollowTheFrames) {
  struct Case {
    const char* name;
    std::function<void(MkPlayer&)> edit;
    std::vector<int> frames;   // where each piece starts
    std::vector<int> lengths;  // each piece's playing length (of a 1000 ms sound)
    bool endKept = true;       // the last piece ends where the file did
  } cases[] = {
      {"insert 5 after frame 4", [](MkPlayer& m) { EXPECT_TRUE(m.InsertFrames(4, 5, true)); }, {0, 10}, {200, 800}},
      // A frame of one picture cannot be split: the split is refused and the sound plays on whole.
      {"split refused",
       [](MkPlayer& m) {
         EXPECT_FALSE(m.SplitFrame(4, -1, true));
         EXPECT_FALSE(m.fModified);
       },
       {0},
       {1000}},
      {"delete frames 1-2", [](MkPlayer& m) { m.DeleteFrames(1, 2, true); }, {0}, {920}},
      {"delete the start", [](MkPlayer& m) { m.DeleteFrames(0, 1, true); }, {0}, {920}},
      {"delete the sound's end", [](MkPlayer& m) { m.DeleteFrames(20, 30, true); }, {0}, {800}, false},
      {"delete after it", [](MkPlayer& m) { m.DeleteFrames(30, 35, true); }, {0}, {1000}},
  };
  for (const char* ext : {".wav", ".mp3"}) {
    const std::string tone = Tone(std::string("second") + ext, 1000);
    // An MP3 file is cut in whole frames of 26 ms, and its encoder adds a
    // little at the end: the last piece keeps that.
    const double tolerance = std::string(ext) == ".wav" ? 1 : 27;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + ext);
      MovieBuilder b = qx::test::ColourMovie(40);
      b.AddMainSoundTrack(qx::test::ReadFile(tone), std::string(ext) == ".wav" ? 1 : 2);
      Doc d(b, std::string("cut") + ext + ".qxr");
      const int64_t whole = d.rec(*d.movie().sounds()[0]).Get(act::Sound::Length);
      ASSERT_NEAR(whole, 1000, 50);
      const int64_t extra = whole - 1000;
      c.edit(*d.doc);
      auto pieces = d.track(0);
      ASSERT_EQ(pieces.size(), c.frames.size());
      for (size_t i = 0; i < pieces.size(); ++i) {
        const double want = c.lengths[i] + (i + 1 == pieces.size() && c.endKept ? extra : 0);
        EXPECT_EQ(d.frameOf(*pieces[i]), c.frames[i]) << i;
        EXPECT_NEAR(d.rec(*pieces[i]).Get(act::Sound::Length), want, tolerance) << i;
        EXPECT_EQ(d.rec(*pieces[i]).Get(act::Sound::StartOffset), 0) << i;
        EXPECT_NEAR(PeerDuration(pieces[i]->file->fileName), want, tolerance) << i;
      }
      EXPECT_TRUE(d.startsSound(0));
    }
  }
}

// A piece whose split failed plays on from the same file as the piece
// before it; cutting one of them must not change what the other plays.
TEST_F(SoundTracks, ASharedFileIsCopiedBeforeOnePieceIsCut) {
  const std::string tone = Tone("short.wav", 400);
  MovieBuilder b = qx::test::ColourMovie(40);
  b.AddMainSoundTrack(qx::test::ReadFile(tone), 1);
  Doc d(b);
  ActionRecord& q = d.rec(*d.movie().sounds()[0]);
  q.Set(act::Sound::Length, 1200);  // plays on, silent, past the file's end
  // Frames after frame 14: the split point (600 ms) lies past the file, so
  // the new piece shares the file.
  ASSERT_TRUE(d.doc->InsertFrames(14, 2, true));
  auto pieces = d.track(0);
  ASSERT_EQ(pieces.size(), 2u);
  ASSERT_EQ(pieces[0]->file, pieces[1]->file);
  const std::string shared = pieces[1]->file->fileName;
  const std::string sharedBytes = qx::test::ReadFile(shared);
  EXPECT_EQ(d.rec(*pieces[1]).Get(act::Sound::StartOffset), 600);
  // The track's size counts the shared file once.
  auto rows = d.doc->FillSoundTracksForm();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sizeKb, static_cast<int64_t>(sharedBytes.size() / 1024));

  d.doc->DeleteFrames(2, 3, true);  // 80 ms out of the first piece
  pieces = d.track(0);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_NE(pieces[0]->file, pieces[1]->file);
  EXPECT_EQ(pieces[1]->file->fileName, shared);
  EXPECT_EQ(qx::test::ReadFile(shared), sharedBytes);
  EXPECT_NEAR(PeerDuration(pieces[0]->file->fileName), 320, 1);
  EXPECT_EQ(pieces[0]->file->dataOffset, 0u);

  // Both survive a save: each piece finds its own bytes again.
  ASSERT_TRUE(d.doc->SaveFile());
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(d.file, false));
  std::vector<double> lengths;
  for (auto& s : again.Player->GetMovie()->sounds()) lengths.push_back(PeerDuration(s->file->fileName));
  std::sort(lengths.begin(), lengths.end());
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_NEAR(lengths[0], 320, 1);
  EXPECT_NEAR(lengths[1], 400, 1);
}

TEST_F(SoundTracks, TrackListSumsPiecesAndAppliesWhatTheUserKept) {
  const std::string main = Tone("main.wav", 1000), added = Tone("added.wav", 3000);
  MovieBuilder b = qx::test::ColourMovie(60);
  b.AddMainSoundTrack(qx::test::ReadFile(main), 1);
  Doc d(b);
  const int n = d.doc->GetNumFrames();
  d.host.answer = Choose(added);
  d.doc->InsertSound(20);
  ASSERT_TRUE(d.doc->InsertFrames(4, 5, true));  // the main track in two pieces
  ASSERT_EQ(d.track(0).size(), 2u);

  auto rows = d.doc->FillSoundTracksForm();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].frame, 0);
  EXPECT_EQ(rows[0].track, 0);
  EXPECT_EQ(rows[0].length, 1000);
  EXPECT_EQ(rows[0].volume, "100");
  EXPECT_FALSE(rows[0].mute);
  // Two files of 200 and 800 ms of 8 kHz 16-bit sound with their headers.
  EXPECT_EQ(rows[0].sizeKb, (44 + 3200 + 44 + 12800) / 1024);
  EXPECT_EQ(rows[1].frame, 25);  // after the five inserted frames
  EXPECT_EQ(rows[1].name, "added.wav");
  EXPECT_EQ(rows[1].length, (n - 20) * 40);

  // Deleting a row deletes every piece; mute and volume are copied, the
  // volume held to 0..100.
  d.doc->fModified = false;
  rows.erase(rows.begin());
  rows[0].mute = true;
  rows[0].volume = "250";
  d.doc->UpdateSoundTracks(rows);
  EXPECT_TRUE(d.track(0).empty());
  EXPECT_FALSE(d.startsSound(0));
  ASSERT_EQ(d.track(1).size(), 1u);
  EXPECT_EQ(d.rec(*d.track(1)[0]).Get(act::Sound::Muted), 1);
  EXPECT_EQ(d.rec(*d.track(1)[0]).Get(act::Sound::Volume), 100);
  EXPECT_TRUE(d.doc->fModified);
  rows[0].volume = "-5";
  d.doc->UpdateSoundTracks(rows);
  EXPECT_EQ(d.rec(*d.track(1)[0]).Get(act::Sound::Volume), 0);
  EXPECT_FALSE(d.doc->MainSoundTrackExists());
  EXPECT_EQ(d.doc->GetSoundUniqueId(), 2);
}

// The permission bits of a file.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A saved track is the user's file, made with the umask's mode as other
// saved files are; the working copies of the sounds stay private.
TEST_F(SoundTracks, ATrackIsSavedAsOneFile) {
  struct Umask {
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } umaskGuard;
  const std::string main = Tone("main.wav", 1000);
  MovieBuilder b = qx::test::ColourMovie(40);
  b.AddMainSoundTrack(qx::test::ReadFile(main), 1);
  Doc d(b);
  EXPECT_TRUE(d.doc->MainSoundTrackExists());
  const std::string one = TestPath("one.wav"), joined = TestPath("joined.wav");
  ASSERT_TRUE(d.doc->SaveSoundToFile(0, one));
  EXPECT_EQ(qx::test::ReadFile(one), qx::test::ReadFile(main));
  EXPECT_EQ(ModeOf(one), 0644u);
  ASSERT_TRUE(d.doc->InsertFrames(9, 3, true));
  ASSERT_EQ(d.track(0).size(), 2u);
  ASSERT_TRUE(d.doc->SaveSoundToFile(0, joined));
  EXPECT_NEAR(PeerDuration(joined), 1000, 1);
  EXPECT_EQ(ModeOf(joined), 0644u);
  for (const auto* s : d.track(0)) EXPECT_EQ(ModeOf(s->file->fileName), 0600u) << s->file->fileName;
  EXPECT_FALSE(d.doc->SaveSoundToFile(7, TestPath("none.wav")));
}

// ---------------------------------------------------------------- recording

TEST(SoundRecording, AFailedRecordingKeepsTheOldMainTrackAndLeavesNoFile) {
  if (!HavePeers()) GTEST_SKIP() << "sox is needed";
  setenv("QX_AUDIO_OUTPUT", "null", 1);
  qx::sound::testing::ScopedEnv noCapture("QX_AUDIO_CAPTURE", "none");
  MovieBuilder b = qx::test::ColourMovie(20);
  b.AddMainSoundTrack(qx::test::ReadFile(Tone("main.wav", 500)), 1);
  Doc d(b);
  d.doc->nSoundCompressFormat = 1;
  d.doc->SetCurrentFrame(0);
  const size_t before = d.movie().sounds().size();
  std::string recordFile;
  d.doc->RerecordMainSound([&](int32_t frame, int32_t) {
    if (recordFile.empty()) recordFile = d.doc->RecordFileName;
    if (frame >= 3) d.doc->Player->StopPlay(false);
  });
  ASSERT_TRUE(test::Pump([&] { return !d.doc->fPlaying; }, 30000));
  EXPECT_EQ(d.movie().sounds().size(), before);
  EXPECT_FALSE(d.doc->fRecordSound);
  EXPECT_EQ(d.doc->SoundRecorder, nullptr);
  ASSERT_FALSE(recordFile.empty());
  EXPECT_FALSE(fs::exists(recordFile));
  const std::string oldFile = d.track(0).at(0)->file->fileName;
  EXPECT_TRUE(fs::exists(oldFile));

  // A recording that works replaces the main track: one record in frame 0,
  // before the frame's last action.
  qx::sound::testing::ScopedEnv tone("QX_AUDIO_CAPTURE", "tone:440");
  d.doc->SetCurrentFrame(0);
  d.doc->RerecordMainSound([&](int32_t frame, int32_t) {
    if (frame >= 10) d.doc->Player->StopPlay(false);
  });
  ASSERT_TRUE(test::Pump([&] { return !d.doc->fPlaying; }, 30000));
  auto main = d.track(0);
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(d.rec(*main[0]).GetString(act::Sound::Name), "maintrack.wav");
  EXPECT_EQ(d.frameOf(*main[0]), 0);
  EXPECT_EQ(main[0]->actionIndex, d.fm().GetFrame(0)->nEndAction - 2);
  EXPECT_TRUE(d.startsSound(0));
  EXPECT_FALSE(fs::exists(oldFile));
  EXPECT_GT(d.rec(*main[0]).Get(act::Sound::Length), 0);
}

// Three seconds of a tone are recorded over frames 10-85 of a movie, saved,
// opened again and played in step. The tone comes from the recorder's own
// test source and the sound goes to the clock-paced output, so the check
// holds on a loaded machine; recording from a sound server is the
// recorder's own tests' business.
TEST(SoundRecording, RecordedTrackSurvivesASaveAndPlaysInStep) {
  if (!HavePeers()) GTEST_SKIP() << "sox is needed";
  qx::sound::testing::ScopedEnv tone("QX_AUDIO_CAPTURE", "tone:440");
  qx::sound::testing::ScopedEnv output("QX_AUDIO_OUTPUT", "null");
  Doc d(qx::test::ColourMovie(100));
  d.doc->SetSoundRecorderOptions(64, 1, false, 0);
  d.doc->SetCurrentFrame(10);
  d.doc->RecordNewSound([&](int32_t frame, int32_t) {
    if (frame >= 85) d.doc->Player->StopPlay(false);
  });
  ASSERT_TRUE(test::Pump([&] { return !d.doc->fPlaying; }, 30000));
  ASSERT_EQ(d.movie().sounds().size(), 1u);
  ExtSoundFile& s = *d.movie().sounds()[0];
  const ActionRecord& r = d.rec(s);
  EXPECT_EQ(d.frameOf(s), 10);
  EXPECT_TRUE(d.startsSound(10));
  EXPECT_EQ(r.Get(act::Sound::Track), 1);
  EXPECT_EQ(r.GetString(act::Sound::Name), "soundtrack.wav");
  EXPECT_NEAR(r.Get(act::Sound::Length), 3040, 400);
  EXPECT_NEAR(PeerDuration(s.file->fileName), r.Get(act::Sound::Length), 1);
  // The tone is in it: sox hears more than silence.
  std::string stat;
  qx::test::RunCapture("sox '" + s.file->fileName + "' -n stat 2>&1 | grep 'RMS     amplitude'", &stat);
  ASSERT_FALSE(stat.empty());
  EXPECT_GT(std::stod(stat.substr(stat.find(':') + 1)), 0.05);
  const std::string bytes = qx::test::ReadFile(s.file->fileName);
  const int32_t length = r.Get(act::Sound::Length);
  ASSERT_TRUE(d.doc->SaveFile());
  d.doc.reset();

  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(d.file, false));
  ZoMovie& m = *again.Player->GetMovie();
  ASSERT_EQ(m.sounds().size(), 1u);
  ExtSoundFile& e = *m.sounds()[0];
  EXPECT_EQ(again.Player->GetFrameManager()->FindActionFrame(e.actionIndex, 0), 10);
  EXPECT_EQ(m.GetAction(e.actionIndex)->Get(act::Sound::Length), length);
  EXPECT_EQ(qx::test::ReadFile(e.file->fileName), bytes);

  // Played from frame 10: the track's position follows the frames.
  std::vector<int64_t> off;
  again.SetCurrentFrame(10);
  again.Play([&](int32_t frame, int32_t) {
    again.PlayFrameSounds(frame);
    if (frame >= 15 && frame <= 80 && e.player->IsPlaying())
      off.push_back(e.player->GetPosition() - int64_t{frame - 10} * again.Player->GetMsPerFrame());
    if (frame >= 85) again.Player->StopPlay(false);
  });
  ASSERT_TRUE(test::Pump([&] { return !again.fPlaying; }, 30000));
  ASSERT_GT(off.size(), 40u);
  const auto close = std::count_if(off.begin(), off.end(), [](int64_t o) { return o >= -40 && o <= 40; });
  std::string all;
  for (int64_t o : off) all += std::to_string(o) + " ";
  EXPECT_GE(close * 10, static_cast<int64_t>(off.size()) * 9) << all;
}

}  // namespace
}  // namespace qx::editor
