#pragma once
// TAboutMkForm: the about box of the player and the recorder.
#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class QGroupBox;

namespace qx::windows {

// The maker's addresses shown in the about box.
inline constexpr const char* kSalesMail = "sales@corvane.example";
inline constexpr const char* kSupportMail = "support@corvane.example";
inline constexpr const char* kProductPage = "https://www.corvane.example/quellix";
inline constexpr const char* kPhone = "+1 555 0142";

// "Recorder" for the recorder's program file, "Player" for anything else.
std::string AboutProgramWord(const std::string& programFileName);

class TAboutMkForm : public QDialog {
 public:
  explicit TAboutMkForm(QWidget* parent = nullptr);

  QLabel* Banner;
  QLabel* UtilityNameLabel;
  QLabel* lbVersion;
  QLabel* lbBuild;
  QLabel* NoticeLabel;
  QGroupBox* InfoGroup;
  QLabel* lEmail1;
  QLabel* lEmail2;
  QLabel* WebLabel;
  QLabel* PhoneLabel;
  QPushButton* OK;

  void FormCreate();
  void GotoZoWebsiteClick();
  void lEmail1Click(QLabel* sender);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
};

// Creates the about box, shows it modally and frees it.
void ShowAboutBox();

}  // namespace qx::windows
