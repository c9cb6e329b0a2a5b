#pragma once
// The movie analysis: records counted and sized by category, the largest
// screen images, the image data per frame drawn as bar graphs, and the
// report made from an RTF template whose "<!NAME!>" placeholders it fills.
// Counters are 64-bit: a movie of several GB counts right.
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::engine {
class ActionRecord;
}

namespace qx::editor {

class MkPlayer;

struct AnalysisCategory {
  int64_t count = 0;
  int64_t bytes = 0;
};

struct MovieAnalysis {
  int64_t dataSize = 0;         // the working data file
  int64_t compressedSize = -1;  // the movie file when it is compressed, else -1
  int64_t actionFileSize = 0;   // the working data file's ".tsc"
  int64_t actionListSize = 0;
  int64_t objects = 0;          // records in the action list
  uint32_t version = 0;
  AnalysisCategory vector, raster, user, text, sound, system;
  int64_t rasterBinary = 0, soundBinary = 0;
  int64_t rasterSize = 0;       // raster binary + the raster records' share of the action file
  int64_t movieSize = 0;
  std::string imageRows;        // RTF table rows of the images over 1000 pixels
  int images = 0;
  std::string fileName;         // the file the movie was opened from

  // Counts the document's open movie; false when it has no records.
  [[nodiscard]] bool Run(MkPlayer& doc);
  // Counts one record of the action list (`frame`: the frame holding it).
  void Add(const qx::engine::ActionRecord& r, int frame);
  // The derived sizes, once every record was added.
  void Finish();
  // The template with every placeholder filled (the bar graphs not yet).
  std::string Fill(std::string rtfTemplate) const;
};

// Number texts of the report.
std::string FormatByteSize(int64_t n);
std::string FormatPercent(double x);
std::string FormatThousands(int64_t n);
// part * 100 / whole; 0 when whole is 0.
double PercentOf(double part, double whole);
// Replaces every occurrence; `escape` doubles the value's backslashes first.
void ReplacePlaceholder(std::string& text, const std::string& placeholder, std::string value, bool escape);

// Image bytes of frames first..last (at most the last frame) drawn as blue
// bars on a 500 x 200 white picture at `scale`; returns the largest
// per-frame value. `bitmap` may be null (only the largest value).
[[nodiscard]] int64_t DrawRasterBarGraph(QImage* bitmap, MkPlayer& doc, int first, int last, double scale);
// The graph with its byte axis, frame ticks and the word "frames".
QImage DrawGraphAxes(const QImage& graph, int64_t largest, int firstFrame, int frameCount);
// One page of 500 frames per graph.
std::vector<QImage> BarGraphs(MkPlayer& doc);
// A picture as an RTF \pict group (PNG data).
std::string RtfPicture(const QImage& image);
// The finished report: template filled, the bar graphs in place of
// "<!TIME_BAR_GRAPH!>"; "" when the movie has no records.
std::string AnalysisReport(MkPlayer& doc, const std::string& rtfTemplate);

}  // namespace qx::editor
