#pragma once
// TAnalyseForm: "Analyse Movie", the report of what the open movie
// consists of, shown read-only and saved as an RTF document.
#include <QDialog>
#include <string>

class QPushButton;
class QTextEdit;
class QTextDocument;

namespace qx::editor {

class MkPlayer;

class TAnalyseForm : public QDialog {
 public:
  // The report is made here, from the template file `rtfTemplate`.
  TAnalyseForm(QWidget* owner, MkPlayer& doc, const std::string& rtfTemplate);

  QTextEdit* reAnalysis = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* Button1 = nullptr;  // "Save"

  const std::string& Report() const { return rtf_; }
  void Button1Click();

  // The template beside the program.
  static std::string TemplatePath();

 private:
  std::string rtf_;
};

// Lays out an RTF document of the kind the report is (paragraphs, tabs,
// table cells, bold, italic, underline, colours, alignment, PNG pictures)
// into a text document.
void RtfToDocument(const std::string& rtf, QTextDocument& doc);

}  // namespace qx::editor
