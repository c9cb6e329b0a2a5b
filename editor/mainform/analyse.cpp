// The movie analysis and its RTF report.
#include "editor/mainform/analyse.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>
#include <optional>
#include <filesystem>
#include <system_error>

#include "diagnostics/log.h"
#include "editor/document/mkplayer.h"
#include "engine/format/actions.h"
#include "engine/format/qxrfile.h"
#include "engine/frames/zoframeinfo.h"
#include "engine/movie/zomovie.h"
#include "platform/common/text.h"

namespace qx::editor {

using qx::engine::ActionRecord;
namespace act = qx::engine::act;

namespace {

// The size in pixels of one graph page. Each page covers one frame per pixel column.
constexpr int kGraphW = 500, kGraphH = 200;

// A size that cannot be read is logged and counts as 0 in the report.
int64_t FileSize(const std::string& name) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(name, ec);
  if (ec) {
    LogWarning("%s cannot read the size of %s", QX_FUNC, name.c_str());
    return 0;
  }
  return static_cast<int64_t>(n);
}

// Rounded up to two decimals, written as the shortest number.
std::string TwoDecimalsUp(double v) {
  // The small bias keeps exact values (100, 1.5) from rounding up.
  double hundredths = std::ceil(v * 100.0 - 1e-7);
  // ceil of a value between -1 and 0 gives -0.0, which would print as "-0.00". For example, 1.234
  // gives 124 hundredths and "1.24", while 1.5 gives "1.50" and is trimmed to "1.5".
  if (hundredths == 0) hundredths = 0;  // no "-0"
  std::string s = Format("%.2f", hundredths * 0.01);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Text for an RTF document: backslashes and braces escaped, characters
// beyond ASCII as 8-bit escapes.
std::string RtfEscape(const std::string& utf8) {
  // The text is converted to CP1252 first. Backslash and braces get a backslash, and control
  // characters and bytes from 0x80 on are written as \'hh escapes.
  std::string out;
  for (unsigned char c : Utf8ToCp1252(utf8)) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x80 || c < 0x20) {
      out += Format("\\'%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The bytes of image data a record carries: mask plus image for a cursor shape, the data size for
// a screen image, and 0 for anything else.
int64_t ImageBytes(const ActionRecord& r) {
  switch (r.Type()) {
    case qx::engine::kCursorShape:
      return int64_t{r.Get(act::CursorShape::MaskSize)} + r.Get(act::CursorShape::ImageSize);
    case qx::engine::kScreenImage:
      return r.Get(act::ScreenImage::DataSize);
    default:
      return 0;
  }
}

}  // namespace

// Below 1024 the value is whole bytes. Up to 1 MiB it is KBytes, and up to 1 GiB it is MBytes,
// both rounded up to two decimals. For example, 1536 gives "1.5 KBytes". From 1 GiB on the result
// is empty.
std::string FormatByteSize(int64_t n) {
  if (n < 1024) return std::to_string(n) + " bytes";
  if (n < 1048576) return TwoDecimalsUp(static_cast<double>(n) / 1024) + " KBytes";
  if (n < 1073741824) return TwoDecimalsUp(static_cast<double>(n) / 1048576) + " MBytes";
  return {};
}

std::string FormatPercent(double x) { return TwoDecimalsUp(x) + "%"; }

// For example, 1234 gives "1'234". The minus sign is not counted as a digit.
std::string FormatThousands(int64_t n) {
  std::string s = std::to_string(n);
  const size_t digits = s.size() - (n < 0 ? 1 : 0);
  if (digits > 3) s.insert(s.size() - 3, "'");
  return s;
}

// A zero whole gives 0 instead of dividing by zero.
double PercentOf(double part, double whole) { return whole == 0 ? 0.0 : part * 100.0 / whole; }

void ReplacePlaceholder(std::string& text, const std::string& placeholder, std::string value, bool escape) {
  if (escape) value = RtfEscape(value);
  LogInfo("Analyser: %s - %s", placeholder.c_str(), value.c_str());
  // The search resumes after the inserted value, so a value that contains the placeholder is not
  // replaced again.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// Collects the statistics of every action record, then derives the totals in Finish. Returns false
// with no player or an empty movie, and in that case Fill must not be used.
bool MovieAnalysis::Run(MkPlayer& doc) {
  LogInfo("%s", QX_FUNC);
  if (!doc.Player) return false;
  qx::engine::ZoMovie& movie = *doc.Player->GetMovie();
  const int count = movie.Count();
  if (count == 0) return false;
  fileName = doc.GetOriginalFileName();
  dataSize = FileSize(doc.GetDataFileName());
  compressedSize = qx::engine::IsGzipFile(fileName) ? FileSize(fileName) : -1;
  actionFileSize = FileSize(doc.GetActionFileName());

  for (int i = 0; i < count; ++i)
    if (const ActionRecord* r = movie.GetAction(i)) {
      // Only screen images with more than 1000 pixels get a frame number, because only those are
      // listed in the report.
      const bool listed = r->Type() == qx::engine::kScreenImage &&
                          int64_t{r->Get(act::ScreenImage::Width)} * r->Get(act::ScreenImage::Height) > 1000;
      Add(*r, listed ? doc.FindActionFrame(i) : -1);
    }
  Finish();
  return true;
}

// Every record counts once toward `objects` and its size toward the action list. The type then
// picks the category it counts in.
void MovieAnalysis::Add(const ActionRecord& r, int frame) {
  const int64_t size = r.Size();
  ++objects;
  actionListSize += size;
  switch (r.Type()) {
    case qx::engine::kMovieDescription:
      version = r.Get(act::MovieDescription::Version);
      break;
    case qx::engine::kPauseGraphics:
    case qx::engine::kEditorFile:
      // These records add their stored file bytes to the action list size as well.
      actionListSize += r.Get(act::PauseGraphics::FileBytes);
      break;
    case qx::engine::kRectangle:
    case qx::engine::kLine:
    case qx::engine::kPoint:
    case qx::engine::kShiftImage:
      ++vector.count;
      vector.bytes += size;
      break;
    case qx::engine::kCursorShape:
    case qx::engine::kScreenImage: {
      const int64_t bin = ImageBytes(r);
      ++raster.count;
      raster.bytes += bin;
      rasterBinary += bin;
      // Read with the screen image layout for both types. Only screen images use the result.
      const int64_t w = r.Get(act::ScreenImage::Width), h = r.Get(act::ScreenImage::Height);
      if (r.Type() == qx::engine::kScreenImage && w * h > 1000) {
        ++images;
        const std::string payload = FormatByteSize(r.Get(act::ScreenImage::DataSize));
        // A row of its own paragraph settings: the list's indent is the table's.
        imageRows += "\\trowd\\trleft2520\\cellx3300\\cellx4800\\cellx6800\\cellx8800\\cellx10600\\pard\\intbl " +
                     std::to_string(images) + ". \\cell " + std::to_string(w) + "x" + std::to_string(h) + " \\cell " +
                     payload + " \\cell " + (r.Get(act::ScreenImage::Coded) == 1 ? "RLE compressed" : "") +
                     " \\cell Frame " + std::to_string(frame) + " \\cell \\row ";
        LogInfo("Image: %dx%d %s frame %d", static_cast<int>(w), static_cast<int>(h), payload.c_str(), frame);
      }
      break;
    }
    case qx::engine::kKeyPress:
    case qx::engine::kMouseClick:
    case qx::engine::kHideCursor:
    case qx::engine::kShowCursor:
    case qx::engine::kCursorPosition:
      ++user.count;
      user.bytes += size;
      break;
    case qx::engine::kTextOut:
      ++text.count;
      text.bytes += size;
      break;
    case qx::engine::kSound: {
      // The stored sound bytes count toward both the sound category and the binary sound total.
      const int64_t stored = r.Get(act::Sound::OldSize);
      ++sound.count;
      sound.bytes += size + stored;
      soundBinary += stored;
      break;
    }
    default:
      ++system.count;
      system.bytes += size;
      break;
  }
}

// rasterSize adds to the raster binary bytes an estimate of the raster records' part of the action
// file, based on their share of all records. For example, 50 of 200 records and an 8000-byte
// action file give 2000. Finish must run after every Add.
void MovieAnalysis::Finish() {
  // The raster records' share of the action file, estimated by their share
  // of all records.
  rasterSize = rasterBinary + (objects ? static_cast<int64_t>(static_cast<double>(raster.count) * 100.0 /
                                                               static_cast<double>(objects) * 0.01 *
                                                               static_cast<double>(actionFileSize))
                                       : 0);
  // Such movies keep their action records inside the data file.
  if (version <= 0x30001) dataSize -= actionListSize;
  // The movie size is the action list plus the data file, after the adjustment above.
  movieSize = actionListSize + dataSize;
}

// Replaces each known placeholder in the template with escaped text. The image list is inserted
// unescaped because it is already RTF.
std::string MovieAnalysis::Fill(std::string t) const {
  auto avg = [](int64_t bytes, int64_t count) { return count ? bytes / count : 0; };
  auto put = [&t](const char* ph, const std::string& v) { ReplacePlaceholder(t, ph, v, true); };
  const double movie = static_cast<double>(movieSize), all = static_cast<double>(objects);
  // The version's high 16 bits come before the dot and the low 16 bits after it, so 0x30001 prints
  // as "3.1".
  put("<!QXR_VERSION!>", std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF));
  put("<!filename!>", fileName);
  put("<!MOVIE_SIZE!>", FormatByteSize(movieSize));
  put("<!MOVIE_CSIZE!>", compressedSize < 0 ? "movie is not compressed" : FormatByteSize(compressedSize));
  put("<!COMPRESSED_PERCENT!>", compressedSize < 0 ? "???" : FormatPercent(PercentOf(compressedSize, movie)));
  put("<!BINARY_SIZE!>", FormatByteSize(dataSize));
  put("<!BINARY_PERCENT!>", FormatPercent(PercentOf(dataSize, movie)));
  put("<!ACTIONS_SIZE!>", FormatByteSize(actionListSize));
  put("<!ACTIONS_PERCENT!>", FormatPercent(PercentOf(actionListSize, movie)));
  put("<!OBJECTS_NUMBER!>", FormatThousands(objects));
  struct Row {
    const char *n, *per, *avg, *size, *total;
    int64_t count, bytes;
  } rows[] = {
      {"VECTOR_OBJECTS", "VECTOR_PERCENT", "VECTOR_AVERAGE", "VECTOR_SIZE", "VECTOR_TOTALPER", vector.count, vector.bytes},
      {"RASTER_OBJECTS", "RASTER_PERCENT", "RASTER_AVERAGE", "RASTER_SIZE", "RASTER_TOTALPER", raster.count, rasterSize},
      {"USER_ACTIONS", "USER_PERACT", "USER_AVERAGE", "USER_SIZE", "USER_PER", user.count, user.bytes},
      {"TEXT_OBJECTS", "TEXT_PER", "TEXT_AVERAGE", "TEXT_SIZE", "TEXT_PEESIZE", text.count, text.bytes},
      {"SOUND_OBJECTS", "SOUND_PER", "SOUND_AVERAGE", "SOUND_SIZE", "SOUND_PERSIZE", sound.count, sound.bytes},
      {"SYSTEM_COUNT", "SYSTEM_PER", "SYSTEM_AVERAGE", "SYSTEM_SIZE", "SYSTEM_PERSIZE", system.count, system.bytes},
  };
  auto ph = [](const char* name) { return std::string("<!") + name + "!>"; };
  for (const Row& r : rows) {
    put(ph(r.n).c_str(), FormatThousands(r.count));
    put(ph(r.per).c_str(), FormatPercent(PercentOf(r.count, all)));
    put(ph(r.avg).c_str(), FormatByteSize(avg(r.bytes, r.count)));
    put(ph(r.size).c_str(), FormatByteSize(r.bytes));
    put(ph(r.total).c_str(), FormatPercent(PercentOf(r.bytes, movie)));
  }
  put("<!RASTER_BINSIZE!>", FormatByteSize(rasterBinary));
  put("<!RASTER_BINPER!>", FormatPercent(PercentOf(rasterBinary, dataSize)));
  put("<!SOUND_BINSIZE!>", FormatByteSize(soundBinary));
  put("<!SOUND_BINPER!>", FormatPercent(PercentOf(soundBinary, dataSize)));
  ReplacePlaceholder(t, "<!IMAGES_LIST!>", imageRows, false);
  return t;
}

// Sums the image bytes of each real frame from `first` to `last` and returns the largest sum. With
// a bitmap, it also draws one bar per frame, scaled by `scale` from the baseline at y = kGraphH.
// With no bitmap, it only measures.
int64_t DrawRasterBarGraph(QImage* bitmap, MkPlayer& doc, int first, int last, double scale) {
  std::optional<QPainter> p;
  if (bitmap) {
    bitmap->fill(Qt::white);
    p.emplace(bitmap);
    p->setPen(Qt::black);
    p->drawLine(0, kGraphH, kGraphW, kGraphH);
    p->setPen(Qt::blue);
  }
  // `last` is clamped to the movie's final frame, so the last page may stop short of its 500
  // columns.
  last = std::min(last, doc.GetNumFrames() - 1);
  int64_t largest = 0;
  for (int f = first; f <= last; ++f) {
    const qx::engine::ZOFRAME_INFO* fi = doc.GetFrame(f);
    if (!fi || fi->IsDummy()) continue;
    int64_t value = 0;
    for (int a = fi->nFirstAction; a < fi->nEndAction; ++a)
      if (const ActionRecord* r = doc.GetAction(a)) value += ImageBytes(*r);
    largest = std::max(largest, value);
    if (p) p->drawLine(f - first, kGraphH, f - first, kGraphH - static_cast<int>(static_cast<double>(value) * scale));
  }
  return largest;
}

// Returns a new image with the graph framed by axes. On the left are 12 byte labels, 16 pixels
// apart, at multiples of largest / 12. Below is a frame tick every 20 columns, with labels
// alternating between two rows so they do not overlap.
QImage DrawGraphAxes(const QImage& graph, int64_t largest, int firstFrame, int frameCount) {
  QFont font("DejaVu Sans");
  font.setPointSize(8);
  const QFontMetrics fm(font);
  const int rows = kGraphH / 16;
  const int64_t step = rows ? largest / rows : 0;
  int labelW = 0;
  for (int j = 0; j < rows; ++j)
    labelW = std::max(labelW, fm.horizontalAdvance(QString::fromStdString(FormatByteSize(j * step))));
  // The width leaves room for the widest label plus a 10-pixel margin. The extra 50 pixels of
  // height hold the two label rows and the "frames" caption.
  QImage target(kGraphW + labelW + 10, kGraphH + 50, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter p(&target);
  p.setFont(font);
  p.drawImage(labelW + 10, 0, graph);
  p.setPen(Qt::black);
  p.drawLine(labelW + 9, 0, labelW + 9, kGraphH);
  p.drawLine(labelW + 9, kGraphH, target.width() - 1, kGraphH);
  const int th = fm.height();
  for (int j = 0; j < rows; ++j) {
    const int y = kGraphH - 16 * j;
    p.drawLine(labelW + 9, y, labelW + 5, y);
    const QString label = QString::fromStdString(FormatByteSize(j * step));
    p.drawText(labelW + 3 - fm.horizontalAdvance(label), y - th / 2 - 1 + fm.ascent(), label);
  }
  for (int s = 0; s < kGraphW / 20 && firstFrame + 20 * s <= frameCount; ++s) {
    const int x = labelW + 9 + 20 * s;
    p.drawLine(x, kGraphH, x, kGraphH + 4);
    const QString label = QString::number(firstFrame + 20 * s);
    const int top = s % 2 == 0 ? kGraphH + 6 : kGraphH + 18;
    p.drawText(x - fm.horizontalAdvance(label) / 2, top + fm.ascent(), label);
  }
  const QString word = "frames";
  p.drawText(kGraphW / 2 + labelW + 10 - fm.horizontalAdvance(word) / 2, kGraphH + 30 + fm.ascent(), word);
  return target;
}

// One page per 500 frames. Each page is measured first, so its tallest bar is scaled to 180 of the
// 200 pixels.
std::vector<QImage> BarGraphs(MkPlayer& doc) {
  std::vector<QImage> pages;
  const int frames = doc.GetNumFrames();
  for (int first = 0; first < frames; first += kGraphW) {
    const int last = first + kGraphW - 1;
    const int64_t m = DrawRasterBarGraph(nullptr, doc, first, last, 0);
    QImage graph(kGraphW, kGraphH + 1, QImage::Format_RGB32);
    (void)DrawRasterBarGraph(&graph, doc, first, last, m ? 180.0 / static_cast<double>(m) : 0.0);  // m is known
    pages.push_back(DrawGraphAxes(graph, m, first, frames));
  }
  return pages;
}

// The image is embedded as a hex-encoded PNG. Its goal size is 15 twips per pixel, and a line
// break follows every 64 bytes.
std::string RtfPicture(const QImage& image) {
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  image.save(&buf, "PNG");
  std::string s = Format("{\\pict\\pngblip\\picw%d\\pich%d\\picwgoal%d\\pichgoal%d ", image.width(), image.height(),
                         image.width() * 15, image.height() * 15);
  static const char* const kHex = "0123456789abcdef";
  for (int i = 0; i < png.size(); ++i) {
    const auto c = static_cast<unsigned char>(png[i]);
    s += kHex[c >> 4];
    s += kHex[c & 15];
    if (i % 64 == 63) s += '\n';
  }
  return s + "}";
}

// Line breaks are removed from the template before filling. A template without "<!filename!>" is
// returned as is, and a failed analysis returns an empty string.
std::string AnalysisReport(MkPlayer& doc, const std::string& rtfTemplate) {
  MovieAnalysis a;
  if (!a.Run(doc)) return {};
  std::string t;
  for (char c : rtfTemplate)
    if (c != '\r' && c != '\n') t += c;
  if (t.find("<!filename!>") == std::string::npos) return t;  // shown unfilled
  t = a.Fill(std::move(t));
  const size_t at = t.find("<!TIME_BAR_GRAPH!>");
  if (at != std::string::npos) {
    std::string graphs;
    for (const QImage& page : BarGraphs(doc)) graphs += RtfPicture(page) + "\\par ";
    // 18 is the length of "<!TIME_BAR_GRAPH!>". Only its first occurrence is replaced, with every
    // graph page followed by a paragraph break.
    t.replace(at, 18, graphs);
  }
  LogInfo("Finished %s", QX_FUNC);
  return t;
}

}  // namespace qx::editor
