/*
 * Tests the action record layer: reading records from plain and gzip streams, the size and delay
 * rules, widening of short records, typed field accessors, accessors that must stay inside a short
 * buffer, and type names. Records are built with the MovieBuilder and rec helpers and turned into
 * bytes or a file. They are read back with ReadActionRecord through a TgzStream or TSpanStream and
 * compared byte for byte with what was built. EveryWrittenType supplies one record per written
 * type, and several tests address its records by index, so its order is part of the tests.
 */
#include <gtest/gtest.h>

#include "engine/format/actions.h"
#include "engine/format/gzstream.h"
#include "engine/format/stream.h"
#include "tests/support/engine/memory_stream.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

using namespace qx::engine;
using qx::test::Bytes;
using qx::test::MovieBuilder;
using qx::test::Rec;
namespace rec = qx::test::rec;

namespace {

// One record of every written type, with every reserved byte set so that a
// reader that drops or zeroes them shows.
std::vector<Rec> EveryWrittenType() {
  // The order is fixed: tests below reach records by index, so v[3] must stay the Movie
  // Description, v[4] the Bookmark, v[5] the Text, v[7] the Group, v[16] the Sound and v[19] the
  // Key Press.
  std::vector<Rec> v = {
      rec::CursorPosition(-5, 700),
      rec::CursorShape(3, 4, 1000, 326, 1078, 0),
      rec::ScreenImage(10, 20, 640, 480, 1, 5000, 12345),
      rec::MovieDescription(1920, 1080, 32, 0x30002, 2500000),
      rec::Bookmark("Chapter one", true, 11, 12, "/tmp/pause.bmp").I32(252, 77),
      rec::Text(7, "Hello box", 100, 120, 300, 80).I8(2208, 1).I32(2484, 3000).I8(3016, 1).I32(3020, 5).I32(3040, 9).I8(3045, 1),
      rec::RemoveText(7),
      rec::Group(3, "Unnamed"),
      rec::Rectangle(0x11FFFFFF, 50, 60, 70, 80),
      rec::RemovedCursorShape(1, 2, 2000, 0, 4206, 1),
      rec::AuthorInfo("Title", "Somebody", "Some notes"),
      rec::TextOut(u"Grüße", 40, 12, 300, 400),
      rec::ShiftImage(1, 2, 3, 4, 103, 54),
      rec::MouseClick(516, 320, 240),
      rec::PauseGraphics("pause.bmp", "BMxxxxxxx", 15, 25),
      rec::EditorFile("sequence file bytes"),
      rec::Sound("maintrack.wav", 9000, 44100, 1, 2).I8(576, 1).I32(588, 250).I8(596, 1),
      rec::ClippingRect(10, 20, 630, 470),
      rec::MainSoundTrack(9000, 2, 44100),
      rec::KeyPress(u'a', 1, 1, 0x41, 0x1E),
      rec::HideCursor(),
      rec::ShowCursor(),
      rec::ScreenImage(0, 0, 1920, 1080, 1, 777, 888, 32),
  };
  // n is 1 for the first record once incremented, so record i gets delay 10*(i+1), group (i+1)%3,
  // tag 0x40+i+1 and time 1000*(i+1); for v[0] that is delay 10, group 1, tag 0x41 and time 1000,
  // which TypedFieldsReadWhatWasWritten checks.
  int32_t n = 0;
  for (Rec& r : v) {
    ++n;
    r.Delay(static_cast<uint32_t>(10 * n)).Group(n % 3).Tag(0x40 + n).Time(1000 * n);
    // Header bytes 20..23 and 32..39 get non-zero patterns so that a reader or writer that zeroes
    // or skips them fails the byte-for-byte comparison.
    r.Fill(20, 4, 0xA5).Fill(32, 8, 0x5A);
  }
  // The loop gave this record group 8 % 3 = 2; setting it back to 3 keeps the header equal to the
  // id passed to rec::Group(3, ...), which r(7).Get(act::Group::Id) expects.
  v[7].Group(3);  // a Group's id is its header group id
  // Bytes no field covers.
  v[3].I16(68, 0xBEEF).I16(78, 0x1234).I32(52, 0x600DF00D);  // Movie Description
  v[4].Fill(241, 3, 0xC3);                                   // Bookmark, after the pause byte
  // Three bytes from 2209 and 272 from 2212 end at 2483, just before the DisplayTime field written
  // at 2484, so the fill never overwrites a set field.
  v[5].Fill(2209, 3, 0x11).Fill(2212, 272, 0x22);            // Text, 2209..2483
  v[16].Fill(577, 3, 0x33).Fill(592, 4, 0x44);               // Sound
  v[19].Fill(52, 4, 0x55);                                   // Key Press
  return v;
}

// Reads until the status is anything but kRecord, so a bad size or the stream's end both just stop
// the list. Pause Graphics and Editor File records are followed in the stream by a file of
// FileBytes bytes; the count is read through act::PauseGraphics::FileBytes for both types. The
// file is read and dropped so the next read starts at a record header. If that read comes up
// short, the loop stops and the record is not kept. With readFollowing false, those file bytes
// would be read as a record.
std::vector<ActionRecord> ReadAll(TStream& s, bool readFollowing = true) {
  std::vector<ActionRecord> out;
  ActionRecord r;
  while (ReadActionRecord(s, r) == ActionReadStatus::kRecord) {
    if (readFollowing && (r.Type() == kPauseGraphics || r.Type() == kEditorFile)) {
      std::vector<uint8_t> file(r.Get(act::PauseGraphics::FileBytes));
      if (!s.ReadBuffer(file.data(), static_cast<int64_t>(file.size()))) break;
    }
    out.push_back(r);
  }
  return out;
}

// Copies the record's whole buffer, BufferSize bytes, so that widened records compare with their
// zero tail included.
Bytes AsBytes(const ActionRecord& r) { return Bytes(reinterpret_cast<const char*>(r.Bytes().data()), r.BufferSize()); }

}  // namespace

// Writes one record of each type through the builder and reads them back from the .tsc path beside
// movie.bdm. Each record must come back with the exact bytes built and a size that matches its
// type. Writing the records back out, each followed by its file bytes, must rebuild the builder's
// action stream exactly.
TEST(ActionRecords, EveryWrittenTypeRoundTripsByteForByte) {
  MovieBuilder m;
  for (Rec& r : EveryWrittenType()) m.Add(r);
  ASSERT_TRUE(m.WriteUncompressed(qx::test::TestPath("movie.bdm")));

  TgzStream in(qx::test::TestPath("movie.bdm.tsc"), "rb");
  ASSERT_TRUE(in.IsOpen());
  std::vector<ActionRecord> got = ReadAll(in);
  ASSERT_EQ(got.size(), m.Records().size());
  TMemoryStream out;
  for (size_t i = 0; i < got.size(); ++i) {
    const Rec& want = m.Records()[i];
    EXPECT_EQ(AsBytes(got[i]), want.bytes) << "record " << i << " type " << want.Type();
    // The size read must equal WrittenActionSize for the type, so every rec helper builds
    // full-size records and none of them are widened on reading.
    EXPECT_EQ(got[i].Size(), WrittenActionSize(got[i].Type()));
    ASSERT_TRUE(WriteActionRecord(out, got[i]));
    // follow holds the file bytes of a Pause Graphics or Editor File record and is empty for every
    // other type, so the rebuilt stream matches the builder's layout.
    ASSERT_TRUE(out.WriteBuffer(want.follow.data(), static_cast<int64_t>(want.follow.size())));
  }
  EXPECT_EQ(Bytes(out.Data().begin(), out.Data().end()), m.ActionBytes());
}

TEST(ActionRecords, TypedFieldsReadWhatWasWritten) {
  std::vector<Rec> v = EveryWrittenType();
  // FromBytes takes the Rec's bytes directly without the stream reader, so these checks cover only
  // the field offsets and types.
  auto r = [&](size_t i) { return ActionRecord::FromBytes({reinterpret_cast<const uint8_t*>(v[i].bytes.data()), v[i].bytes.size()}); };
  EXPECT_EQ(r(0).Get(act::CursorPosition::X), -5);
  EXPECT_EQ(r(0).Get(act::CursorPosition::Y), 700);
  EXPECT_EQ(r(0).Delay(), 10u);
  EXPECT_EQ(r(0).GroupId(), 1);
  EXPECT_EQ(r(0).CaptureTag(), 0x41);
  EXPECT_EQ(r(0).Time(), 1000);
  EXPECT_EQ(r(1).Get(act::CursorShape::DataOffset), 1000u);
  EXPECT_EQ(r(1).Get(act::CursorShape::MaskSize), 326u);
  EXPECT_EQ(r(1).Get(act::CursorShape::ImageSize), 1078u);
  EXPECT_EQ(r(2).Get(act::ScreenImage::Width), 640);
  EXPECT_EQ(r(2).Get(act::ScreenImage::Coded), 1);
  EXPECT_EQ(r(2).Get(act::ScreenImage::DataSize), 12345u);
  EXPECT_EQ(r(2).Get(act::ScreenImage::Y), 20);
  EXPECT_EQ(r(3).Get(act::MovieDescription::ScreenHeight), 1080);
  EXPECT_EQ(r(3).Get(act::MovieDescription::TicksPerMs), 2500000);
  EXPECT_EQ(r(3).Get(act::MovieDescription::Version), 0x30002u);
  EXPECT_EQ(r(3).Get(act::MovieDescription::RecorderBuild), 300);
  EXPECT_EQ(r(4).GetString(act::Bookmark::Text), "Chapter one");
  EXPECT_EQ(r(4).Get(act::Bookmark::Pause), 1);
  EXPECT_EQ(r(4).Get(act::Bookmark::PauseImageValue), 77);
  EXPECT_EQ(r(4).GetString(act::Bookmark::PauseImageFile), "/tmp/pause.bmp");
  EXPECT_EQ(r(5).GetString(act::Text::Body), "Hello box");
  EXPECT_EQ(r(5).GetString(act::Text::FontName), "MS Sans Serif");
  EXPECT_EQ(r(5).Get(act::Text::Height), 80);
  EXPECT_EQ(r(5).Get(act::Text::DisplayTime), 3000);
  EXPECT_EQ(r(5).Get(act::Text::Base2Y), 9);
  EXPECT_EQ(r(5).Get(act::Text::Shadow), 1);
  EXPECT_EQ(r(7).Get(act::Group::Id), 3);  // Group's id is the header's group id
  EXPECT_EQ(r(7).GetString(act::Group::Name), "Unnamed");
  EXPECT_EQ(r(8).Get(act::Rectangle::Colour), act::Rectangle::kButtonFace);
  EXPECT_EQ(r(8).Get(act::Rectangle::Top), 80);
  EXPECT_EQ(r(10).GetString(act::AuthorInfo::RecordedBy), "Somebody");
  EXPECT_EQ(r(10).GetString(act::AuthorInfo::Notes), "Some notes");
  EXPECT_EQ(r(11).GetTextOutChars(), u"Grüße");
  EXPECT_EQ(r(11).Get(act::TextOut::Top), 400);
  EXPECT_EQ(r(12).Get(act::ShiftImage::Bottom), 54);
  EXPECT_EQ(r(13).Get(act::MouseClick::Message), 516u);
  EXPECT_EQ(r(14).Get(act::PauseGraphics::FileBytes), 9u);
  EXPECT_EQ(r(14).Get(act::PauseGraphics::Y), 25);
  EXPECT_EQ(r(15).Get(act::EditorFile::FileBytes), 19u);
  EXPECT_EQ(r(16).GetString(act::Sound::Name), "maintrack.wav");
  EXPECT_EQ(r(16).Get(act::Sound::Length), -1);
  EXPECT_EQ(r(16).Get(act::Sound::StartOffset), 250);
  EXPECT_EQ(r(16).Get(act::Sound::Track), 2);
  EXPECT_EQ(r(17).Get(act::ClippingRect::Right), 630);
  EXPECT_EQ(r(18).Get(act::MainSoundTrack::Size), 44100u);
  EXPECT_EQ(r(19).Get(act::KeyPress::Char), u'a');
  EXPECT_EQ(r(19).Get(act::KeyPress::ScanCode), 0x1Eu);
}

TEST(ActionRecords, ReadOnlyTypesAndFlashControlFields) {
  Rec line = rec::Line(0x00FF00, 1, 2, 3, 4);
  // Builds a Flash Control record by hand: type 18, 411 bytes, byte 40 set, then strings of 100
  // bytes at 41, 10 at 241 and 20 at 391, which the Url, Level and Visibility accessors must find.
  Rec flash = rec::Raw(18, 411).I8(40, 1).Str(41, 100, "movie.swf").Str(241, 10, "2").Str(391, 20, "1");
  auto load = [](const Rec& r) { return ActionRecord::FromBytes({reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()}); };
  EXPECT_EQ(load(line).Get(act::Line::Y2), 4);
  EXPECT_EQ(load(rec::Point(7, 8, 9)).Get(act::Point::Y), 9);
  EXPECT_EQ(load(rec::OutputFrame(1, 2, 3, 4)).Get(act::OutputFrame::Y), 4);
  EXPECT_EQ(load(rec::EditorInformation(800, 600)).Get(act::EditorInformation::ScreenHeight), 600);
  EXPECT_EQ(load(rec::Message("hi there")).GetString(act::Message::Text), "hi there");
  EXPECT_EQ(load(flash).GetString(act::FlashControl::Url), "movie.swf");
  EXPECT_EQ(load(flash).GetString(act::FlashControl::Level), "2");
  EXPECT_EQ(load(flash).GetString(act::FlashControl::Visibility), "1");
}

// The last record is a Bookmark of 768 bytes, as ActionRecord::Make(kBookmark) shows below, so
// lastStart is where it begins. Each cut, from one byte into it up to one byte short of its end,
// must still yield the two earlier records whole.
TEST(ActionRecords, StreamEndingInsideARecordLosesOnlyThatRecord) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(800, 600));
  m.Add(rec::CursorPosition(1, 2).Delay(5));
  m.Add(rec::Bookmark("last"));
  Bytes all = m.ActionBytes();
  size_t lastStart = all.size() - 768;
  for (size_t cut : {lastStart + 1, lastStart + 4, lastStart + 40, all.size() - 1}) {
    Bytes part = all.substr(0, cut);
    TSpanStream s(part.data(), part.size());
    std::vector<ActionRecord> got = ReadAll(s);
    ASSERT_EQ(got.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(AsBytes(got[1]), m.Records()[1].bytes);
  }
  // Cut in the compressed stream: what was inflated before the cut loads.
  Bytes gz = qx::test::Gzip(all + Bytes(100000, 'x'));
  ASSERT_TRUE(qx::test::WriteBytes(qx::test::TestPath("cut.tsc"), gz.substr(0, gz.size() / 2)));
  TgzStream in(qx::test::TestPath("cut.tsc"), "rb");
  std::vector<ActionRecord> got = ReadAll(in);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].GetString(act::Bookmark::Text), "last");
}

TEST(ActionRecords, ReadingRules) {
  // Sizes from 40 to 4000 read, while 39, 4001 and negative sizes give kBadSize. Delays up to
  // 4000000000 are kept, and any larger delay reads as 0.
  struct Case {
    const char* what;
    Rec r;
    ActionReadStatus status;
    int32_t size;      // size after reading
    uint32_t delay;    // delay after reading
  } cases[] = {
      {"size 39", rec::Raw(1, 40).SizeField(39), ActionReadStatus::kBadSize, 0, 0},
      {"size 4001", rec::Raw(10, 4001), ActionReadStatus::kBadSize, 0, 0},
      {"size 4000", rec::Raw(10, 4000), ActionReadStatus::kRecord, 4000, 0},
      {"negative size", rec::Raw(1, 48).SizeField(-48), ActionReadStatus::kBadSize, 0, 0},
      {"delay 4e9 kept", rec::CursorPosition(0, 0).Delay(4000000000u), ActionReadStatus::kRecord, 48, 4000000000u},
      {"delay above 4e9 is 0", rec::CursorPosition(0, 0).Delay(4000000001u), ActionReadStatus::kRecord, 48, 0},
      {"short description widened", rec::Raw(4, 64).I32(40, 1024).Delay(3), ActionReadStatus::kRecord, 80, 3},
      {"short screen image widened", rec::Raw(3, 48).I32(40, 9), ActionReadStatus::kRecord, 72, 0},
      {"short text widened", rec::Raw(10, 100), ActionReadStatus::kRecord, 3048, 0},
      {"short editor information widened", rec::Raw(7, 40), ActionReadStatus::kRecord, 568, 0},
      {"short flash control widened", rec::Raw(18, 41), ActionReadStatus::kRecord, 411, 0},
      {"long record kept", rec::Raw(1, 100).Fill(48, 52, 0x77), ActionReadStatus::kRecord, 100, 0},
      {"unknown type kept", rec::Raw(99, 40), ActionReadStatus::kRecord, 40, 0},
  };
  // Known types shorter than their full size are widened to it: 64 becomes 80, 48 becomes 72, 100
  // becomes 3048, 40 becomes 568 and 41 becomes 411. Longer records and records of an unknown type
  // keep the size they were given.
  for (auto& c : cases) {
    TSpanStream s(c.r.bytes.data(), c.r.bytes.size());
    ActionRecord got;
    EXPECT_EQ(ReadActionRecord(s, got), c.status) << c.what;
    if (c.status != ActionReadStatus::kRecord) continue;
    EXPECT_EQ(got.Size(), c.size) << c.what;
    EXPECT_EQ(got.BufferSize(), static_cast<size_t>(c.size)) << c.what;
    EXPECT_EQ(got.Delay(), c.delay) << c.what;
    // What the record held is kept; the widened part is zero.
    Bytes b = AsBytes(got);
    // Bytes 8..11 hold the delay after reading, so a delay clamped to 0 is also 0 in the buffer
    // and not only in Delay().
    EXPECT_EQ(b.substr(8, 4), Bytes(reinterpret_cast<const char*>(&c.delay), 4)) << c.what;
    // Bytes 0..7 are skipped because widening rewrites the size field at byte 0. Everything from
    // byte 12 up to the shorter of the two lengths must come through unchanged.
    EXPECT_EQ(b.substr(12, std::min(c.r.bytes.size(), b.size()) - 12), c.r.bytes.substr(12, std::min(c.r.bytes.size(), b.size()) - 12)) << c.what;
    if (b.size() > c.r.bytes.size()) {
      EXPECT_EQ(b.substr(c.r.bytes.size()), Bytes(b.size() - c.r.bytes.size(), '\0')) << c.what;
    }
  }
  // A widened description reads its fields; what it lacked reads as 0.
  Rec shortDesc = rec::Raw(4, 64).I32(40, 1024).I32(44, 768);
  // ScreenHeight, written at byte 44, lies inside the 64 bytes given and reads back after the
  // record is widened to 80.
  TSpanStream s(shortDesc.bytes.data(), shortDesc.bytes.size());
  ActionRecord d;
  ASSERT_EQ(ReadActionRecord(s, d), ActionReadStatus::kRecord);
  EXPECT_EQ(d.Get(act::MovieDescription::ScreenHeight), 768);
  EXPECT_EQ(d.Get(act::MovieDescription::Version), 0u);
}

TEST(ActionRecords, AccessorsStayInsideTheRecord) {
  // A Text record that is a 40-byte header only: Get returns 0, TrySet reports false, Set and
  // SetString silently do nothing, and the buffer and its size field stay 40.
  ActionRecord r(kText, 40);  // a header only
  EXPECT_EQ(r.Get(act::Text::Id), 0);
  EXPECT_FALSE(r.TrySet(act::Text::Id, 5));
  r.Set(act::Text::Id, 5);
  r.SetString(act::Text::Body, "x");
  EXPECT_EQ(r.GetString(act::Text::Body), "");
  EXPECT_EQ(r.BufferSize(), 40u);
  EXPECT_EQ(r.Bytes()[0], 40);
  EXPECT_EQ(r.GetTextOutChars(), u"");

  // A full 768-byte Bookmark. A 204-character string is cut to the 200-byte field with no NUL, and
  // the Pause field after it stays 0, so the write did not run past the field.
  ActionRecord b = ActionRecord::Make(kBookmark);
  EXPECT_EQ(b.Size(), 768);
  std::string full(200, 'q');
  b.SetString(act::Bookmark::Text, full + "more");
  EXPECT_EQ(b.GetString(act::Bookmark::Text), full);  // fills the field: no NUL, no overrun
  EXPECT_EQ(b.Get(act::Bookmark::Pause), 0);

  ActionRecord t = ActionRecord::Make(kTextOut);
  // A Count of 100000 is clamped to the 300 characters the record can hold, and a negative Count
  // gives an empty string instead of a huge read.
  t.Set(act::TextOut::Count, 100000);
  EXPECT_EQ(t.GetTextOutChars().size(), 300u);
  t.Set(act::TextOut::Count, -1);
  EXPECT_EQ(t.GetTextOutChars(), u"");

  // The movie version chooses the field: 0x30001 reads OldSize (200) and 0x30002 reads Size (100).
  ActionRecord snd = ActionRecord::Make(kSound);
  snd.Set(act::Sound::Size, 100u);
  snd.Set(act::Sound::OldSize, 200u);
  EXPECT_EQ(snd.SoundSize(0x30001), 200u);
  EXPECT_EQ(snd.SoundSize(0x30002), 100u);
}

// Types without a name print as "Other (n)": 0, the gaps 8, 12..14, 18, 25 and 28, 33 and above,
// and negative values.
TEST(ActionRecords, Names) {
  struct {
    int32_t type;
    const char* name;
  } names[] = {{1, "Cursor Position"}, {2, "Cursor Shape"},      {3, "Screen Image"}, {4, "Movie Description"},
               {5, "Message"},         {6, "Output Frame"},      {7, "Editor Information"}, {9, "Bookmark"},
               {10, "Text"},           {11, "Remove Text"},      {15, "Rectangle"},   {16, "Line"},
               {17, "Point"},          {19, "RemovedCursorShape"}, {20, "Author Info"}, {21, "TextOut"},
               {22, "Shift Image"},    {23, "Mouse Click"},      {24, "Pause Graphics"}, {26, "Sound"},
               {27, "Clipping Rect"},  {29, "Key Press"},        {30, "Hide Cursor"}, {31, "Show Cursor"},
               {32, "Screen Image Ex"}, {0, "Other (0)"},        {8, "Other (8)"},    {12, "Other (12)"},
               {13, "Other (13)"},     {14, "Other (14)"},       {18, "Other (18)"},  {25, "Other (25)"},
               {28, "Other (28)"},     {33, "Other (33)"},       {-7, "Other (-7)"}};
  for (auto& n : names) EXPECT_EQ(ActionTypeName(n.type), n.name) << n.type;
  // Message numbers map to the names shown here, and 512 falls back to the plain "Mouse Click".
  EXPECT_STREQ(MouseClickName(513), "Left Mouse Down");
  EXPECT_STREQ(MouseClickName(518), "Right Mouse DblClick");
  EXPECT_STREQ(MouseClickName(521), "Middle Mouse DblClick");
  EXPECT_STREQ(MouseClickName(512), "Mouse Click");
}
