#pragma once
// TTextPropsForm: the properties of one text box (text, font, shape,
// display time, background, border, margin, position, size and callout
// point). It only edits and checks values; the document copies them to and
// from the movie's Text record.
#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace qx::editor {

class TColorBox;
class TFloatSpinEdit;
class TSpinEdit;

class TTextPropsForm : public QDialog {
 public:
  explicit TTextPropsForm(QWidget* parent = nullptr);

  // Page "Properties"
  QTabWidget* PageControl;
  QWidget* PropertiesTab;
  QFontComboBox* FontName;
  QComboBox* FontSize;
  TColorBox* FontColor;
  QToolButton* Bold;
  QToolButton* Italic;
  QToolButton* Underline;
  QToolButton* TextPlainBtn;
  QToolButton* TextRoundBtn;
  QToolButton* CalloutPlainBtn;
  QToolButton* CalloutRoundBtn;
  QToolButton* AlignBtn;
  QTextEdit* Memo;
  QLabel* Label15;
  TFloatSpinEdit* Time;
  QCheckBox* WaitClick;
  // Page "Background Box"
  QWidget* BackgroundTab;
  QCheckBox* SolidBox;
  QLabel* Label1;
  TColorBox* BackColor;
  QToolButton* CustBackColor;
  QCheckBox* DrawBorder;
  QLabel* Label8;
  QLineEdit* BorderWidth;
  QLabel* Label7;
  TColorBox* BorderColor;
  QToolButton* CustBorderColor;
  QLabel* Label12;
  TSpinEdit* Margin;
  QLabel* Label14;
  QPushButton* PauseSetup;
  QLabel* Label16;
  QCheckBox* Shadow;
  // Page "Position"
  QWidget* AdvancedTab;
  QGroupBox* TextBoxGroup;
  QLineEdit* PosLeft;
  QLineEdit* PosTop;
  QLineEdit* PosWidth;
  QLineEdit* PosHeight;
  QGroupBox* CalloutPointGroup;
  QLabel* CalloutXLabel;
  QLineEdit* CalloutX;
  QLabel* CalloutYLabel;
  QLineEdit* CalloutY;
  // Bottom panel
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* HelpBtn;
  // Non-visual
  std::vector<QIcon> ImageList1;  // the nine alignment glyphs
  QMenu* AlignPopup;
  std::vector<QAction*> AlignItems;  // TopLeftItem2 ... BotRightItem2, in menu order

  // Form state beside the controls.
  int32_t nStyle = 0;      // 1 bold, 2 italic, 4 underline (8 strike-out kept)
  int32_t nAlignment = 0;  // 1/2/4 left/centre/right, 8/0x10/0x20 top/middle/bottom
  int32_t nPauseX = 0, nPauseY = 0, nPauseValue = 0;
  std::string PauseFile;

  void SetPosition(int32_t left, int32_t top);
  void SetBoxSize(int32_t width, int32_t height);
  void SetCalloutPoint(int32_t x, int32_t y);
  void GetPosition(int32_t& left, int32_t& top) const;
  void GetBoxSize(int32_t& width, int32_t& height) const;
  void GetCalloutPoint(int32_t& x, int32_t& y) const;
  void SetScreenSize(int32_t width, int32_t height);
  void SetCallout(bool on);
  void SetRounded(bool on);
  bool IsCallout() const { return fCallout; }
  bool IsRounded() const { return fRounded; }

  // Handlers.
  void FormShow();
  void BoldClick();
  void ItalicClick();
  void UnderlineClick();
  void FontNameChange();
  void FontSizeChange();
  void FontColorChange();
  void TextPlainBtnClick();
  void TextRoundBtnClick();
  void CalloutPlainBtnClick();
  void CalloutRoundBtnClick();
  void AlignBtnClick();
  void AlignMenuItemClick(int imageIndex);
  void WaitClickClick();
  void SolidBoxClick();
  void DrawBorderClick();
  void CustBackColorClick();
  void CustBorderColorClick();
  void PauseSetupClick() {}
  void HelpBtnClick();
  void OKClick();
  void CancelClick();
  // The check of the "Position" page; shows its message on failure.
  [[nodiscard]] bool CheckPosition();

  // The colour dialog: answers the chosen COLORREF, or false when the user
  // cancelled. Tests put their own in place.
  static std::function<bool(uint32_t start, uint32_t* chosen)> ColorDialog;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QWidget* BuildPropertiesTab();
  QWidget* BuildBackgroundTab();
  QWidget* BuildPositionTab();
  void BuildAlignMenu();
  void ConnectControls();

  void SetHorizontal(int32_t bit);
  void SetVertical(int32_t bit);
  void ApplyStyleToMemo();
  void ShowPositionValues();
  void PageChanged(int index);

  int32_t nLeft = 0, nTop = 0, nWidth = 0, nHeight = 0, nCalloutX = 0, nCalloutY = 0;
  int32_t nMovieWidth = 0, nMovieHeight = 0;
  bool fRounded = false, fCallout = false;
  int lastPage_ = 0;
  bool reverting_ = false;
};

}  // namespace qx::editor
