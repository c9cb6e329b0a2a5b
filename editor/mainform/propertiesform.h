#pragma once
// TPropertiesForm: the movie's descriptive data (title, author, notes) and
// its technical data; for a movie from a report package also the recording
// PC's description (TPCConfigForm), shown through its stylesheet.
#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;

namespace qx::editor {

class TPropertiesForm : public QDialog {
 public:
  // The result of the hidden "Change..." button.
  static constexpr int kChangeRate = 4;

  explicit TPropertiesForm(QWidget* owner);

  QLineEdit* edtTitle = nullptr;
  QLineEdit* edtRecordedBy = nullptr;
  QPlainTextEdit* mNotes = nullptr;
  QPushButton* ChangeRate = nullptr;
  QLabel* VersionLabel = nullptr;
  QLabel* ResLabel = nullptr;
  QLabel* FramesLabel = nullptr;
  QLabel* SizeLabel = nullptr;
  QLabel* RateLabel = nullptr;
  QPushButton* btnPCConfig = nullptr;
  QPushButton* OK = nullptr;
  QPushButton* Cancel = nullptr;

  std::string PCInfoFile;      // "" when the movie has none
  std::string StyleSheetName;  // file name of its stylesheet

  void btnPCConfigClick();
  // OK closes only with texts the movie can keep.
  void accept() override;
};

class TPCConfigForm : public QDialog {
 public:
  explicit TPCConfigForm(QWidget* owner);
  QTextBrowser* XMLBrowser = nullptr;
  QPushButton* btnCancel = nullptr;
  // Shows the file transformed by the stylesheet.
  void Navigate(const std::string& xmlFile, const std::string& xslFile);
};

// The PC-information file among a package's unpacked files ("" when none).
std::string PackagePCInfoFile(const std::vector<std::string>& unpackedFiles);

// The page of a PC-information file: the XML transformed by the
// stylesheet. Neither may read another file or reach the network; without a
// usable stylesheet the XML is shown as its text, and an unreadable file
// gives a page that says so.
std::string TransformPCInfo(const std::string& xmlFile, const std::string& xslFile);

}  // namespace qx::editor
