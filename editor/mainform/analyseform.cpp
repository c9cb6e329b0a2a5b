// The analysis window.
#include "editor/mainform/analyseform.h"

#include <QColor>
#include <cctype>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>
#include <vector>

#include "diagnostics/log.h"
#include "editor/mainform/analyse.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, which the
// constructor then logs as a missing template.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The formatting in force inside one RTF group. Each "{" pushes a copy, so whatever a group
// changes ends at its "}". dest says where plain characters go: into the text, nowhere, the colour
// table, or the picture's hex data.
struct RtfState {
  bool bold = false, italic = false, underline = false;
  int colour = 0;
  enum Dest { Text, Skip, Colours, Picture } dest = Text;
};

}  // namespace

// Walks the RTF one character at a time with a stack of group states. Plain characters gather in
// `text` until a format change, a group edge or a paragraph break flushes them into the cursor as
// one run. Control words either change the current group's state or redirect its characters to
// another destination.
void RtfToDocument(const std::string& rtf, QTextDocument& doc) {
  doc.clear();
  QTextCursor cur(&doc);
  std::vector<QColor> colours;  // entry 0 (before the first ";") is the automatic colour
  std::vector<RtfState> stack{RtfState{}};
  // Components of the colour table entry being read. Each ";" turns them into a colour and resets
  // them to 0, so an entry that lacks a component gets 0 for it.
  int red = 0, green = 0, blue = 0;
  std::string hex, text;
  Qt::Alignment align = Qt::AlignLeft;
  bool firstBlock = true;
  auto flush = [&] {
    if (text.empty()) return;
    const RtfState& s = stack.back();
    QTextCharFormat f;
    f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(s.italic);
    f.setFontUnderline(s.underline);
    // Index 0, or one outside the table, falls back to black. For example, \cf2 with the entries
    // [automatic, red, blue] gives blue.
    f.setForeground(s.colour > 0 && s.colour < static_cast<int>(colours.size()) ? colours[s.colour]
                                                                                 : QColor(Qt::black));
    // Text is gathered as Windows-1252 bytes, the \'xx escapes included, and is converted only
    // here.
    cur.insertText(QString::fromStdString(Cp1252ToUtf8(text)), f);
    text.clear();
  };
  auto setAlign = [&] {
    QTextBlockFormat b = cur.blockFormat();
    b.setAlignment(align);
    cur.setBlockFormat(b);
  };
  // Flushes the pending run in its old format before the break, then carries the current alignment
  // into the new block.
  auto newBlock = [&] {
    flush();
    cur.insertBlock();
    setAlign();
    firstBlock = false;
  };
  size_t i = 0;
  const size_t n = rtf.size();
  while (i < n) {
    const char c = rtf[i];
    RtfState& s = stack.back();
    if (c == '{') {
      flush();
      // The new group starts as a copy of the enclosing one, so it inherits its formatting and
      // destination.
      stack.push_back(s);
      ++i;
      continue;
    }
    if (c == '}') {
      flush();
      // A picture group's hex digits are decoded at its closing brace. Data that does not load as
      // PNG inserts nothing.
      if (s.dest == RtfState::Picture && !hex.empty()) {
        const QByteArray png = QByteArray::fromHex(QByteArray::fromStdString(hex));
        QImage img;
        if (img.loadFromData(png, "PNG")) cur.insertImage(img);
      }
      hex.clear();
      // The outermost state is never popped, so surplus closing braces cannot empty the stack.
      if (stack.size() > 1) stack.pop_back();
      ++i;
      continue;
    }
    // Line breaks in the RTF source are not text; only \par and \row start a new paragraph.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (s.dest == RtfState::Text) text += c;
      else if (s.dest == RtfState::Picture) hex += c;
      else if (s.dest == RtfState::Colours && c == ';') {
        colours.emplace_back(red, green, blue);
        red = green = blue = 0;
      }
      ++i;
      continue;
    }
    // A control symbol or word.
    ++i;
    if (i >= n) break;
    const char d = rtf[i];
    // A control symbol: \'xx, \*, or an escaped character.
    if (!std::isalpha(static_cast<unsigned char>(d))) {
      ++i;
      if (d == '\'' && i + 1 < n) {
        // The two hex digits after \' make one byte, for example \'e9 gives 0xE9. The digits are
        // consumed even inside a skipped group.
        if (s.dest == RtfState::Text) text += static_cast<char>(std::stoi(rtf.substr(i, 2), nullptr, 16));
        i += 2;
      } else if (d == '*') {
        // \* marks a destination this reader does not handle, so the rest of the group is dropped.
        s.dest = RtfState::Skip;
      } else if (s.dest == RtfState::Text) {
        text += d;  // \\ \{ \}
      }
      continue;
    }
    // A control word is a run of letters, then an optional signed number, then at most one
    // delimiting space, which is consumed.
    size_t start = i;
    while (i < n && std::isalpha(static_cast<unsigned char>(rtf[i]))) ++i;
    const std::string word = rtf.substr(start, i - start);
    bool hasArg = false;
    int arg = 0;
    start = i;
    if (i < n && (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i])))) {
      ++i;
      while (i < n && std::isdigit(static_cast<unsigned char>(rtf[i]))) ++i;
      // For example, "\cf2" gives word "cf" with arg 2, and "\b0" gives "b" with arg 0.
      arg = std::stoi(rtf.substr(start, i - start));
      hasArg = true;
    }
    if (i < n && rtf[i] == ' ') ++i;
    // These destinations are ignored as a whole; the characters of their groups go nowhere.
    if (word == "fonttbl" || word == "stylesheet" || word == "info") {
      s.dest = RtfState::Skip;
    } else if (word == "colortbl") {
      s.dest = RtfState::Colours;
    } else if (word == "pict") {
      s.dest = RtfState::Picture;
    } else if (s.dest == RtfState::Colours) {
      if (word == "red") red = arg;
      else if (word == "green") green = arg;
      else if (word == "blue") blue = arg;
    } else if (s.dest != RtfState::Text) {
      continue;
    } else if (word == "par" || word == "row") {
      newBlock();
    } else if (word == "tab" || word == "cell") {
      text += '\t';
    } else {
      // Flushes first, so the text gathered so far keeps the format it was written in.
      flush();
      // "\b" and "\b1" turn bold on; "\b0" turns it off.
      if (word == "b") s.bold = !hasArg || arg != 0;
      else if (word == "i") s.italic = !hasArg || arg != 0;
      else if (word == "ul") s.underline = !hasArg || arg != 0;
      else if (word == "ulnone") s.underline = false;
      else if (word == "cf") s.colour = arg;
      else if (word == "qc") align = Qt::AlignHCenter;
      else if (word == "qr") align = Qt::AlignRight;
      else if (word == "pard") align = Qt::AlignLeft;
      // Alignment is not part of RtfState, so a group's end does not undo it. It applies to the
      // current block at once, and newBlock carries it into each block after that.
      if (word == "qc" || word == "qr" || word == "pard") setAlign();
    }
  }
  // Text after the last brace or control word still has to be written.
  flush();
  (void)firstBlock;
}

// The template is looked for in the directory of the executable.
std::string TAnalyseForm::TemplatePath() {
  return QCoreApplication::applicationDirPath().toStdString() + "/analysis.rtf";
}

// Builds the dialog's widgets, then makes the report straight away: it reads the template, fills
// it, and lays the RTF out in the read-only view.
TAnalyseForm::TAnalyseForm(QWidget* owner, MkPlayer& doc, const std::string& rtfTemplate) : QDialog(owner) {
  setObjectName("AnalyseForm");
  setWindowTitle("Analyse Movie");
  resize(783, 540);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  reAnalysis = new QTextEdit(this);
  reAnalysis->setObjectName("reAnalysis");
  reAnalysis->setReadOnly(true);
  reAnalysis->setLineWrapMode(QTextEdit::NoWrap);
  reAnalysis->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  col->addWidget(reAnalysis, 1);
  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  panel->setFixedHeight(41);
  auto* row = new QHBoxLayout(panel);
  row->addStretch(1);
  Button1 = new QPushButton("Save", panel);
  Button1->setObjectName("Button1");
  btnClose = new QPushButton("Close", panel);
  btnClose->setObjectName("btnClose");
  row->addWidget(Button1);
  row->addWidget(btnClose);
  col->addWidget(panel);
  // Close ends the dialog with the result 1.
  connect(btnClose, &QPushButton::clicked, this, [this] { done(1); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  // A missing or empty template is only logged; the report is then made from the empty string.
  const std::string tmpl = ReadFile(rtfTemplate);
  if (tmpl.empty()) LogWarning("%s no report template at %s", "TAnalyseForm", rtfTemplate.c_str());
  // rtf_ keeps the RTF text itself, so Save writes exactly this report rather than a re-export of
  // the displayed document.
  rtf_ = AnalysisReport(doc, tmpl);
  RtfToDocument(rtf_, *reAnalysis->document());
  reAnalysis->moveCursor(QTextCursor::Start);
  // Centres the dialog on the available area of its screen.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void TAnalyseForm::Button1Click() {
  ui::FileDialogRequest r;
  r.save = true;
  r.filter = "RichText files|*.rtf";
  r.defaultExt = "rtf";
  r.fileName = "UnnamedAnalise.RTF";
  r.overwritePrompt = true;
  r.owner = this;
  const auto chosen = ui::FileDialog(r);
  if (!chosen) return;
  // Writes the raw RTF bytes, replacing any earlier contents. A failure to open or to write shows
  // in the stream state checked after close.
  std::ofstream out(chosen->fileName, std::ios::binary | std::ios::trunc);
  out << rtf_;
  out.close();
  if (!out) ui::MessageBox("Cannot write " + chosen->fileName, "Save", ui::Icon::Error);
}

}  // namespace qx::editor
