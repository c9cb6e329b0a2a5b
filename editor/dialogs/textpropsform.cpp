/*
 * Builds the text-box properties dialog and holds the box's geometry, alignment, style and shape
 * in fields that the caller sets before showing and reads after OK. ShowPositionValues writes the
 * position fields into the Position tab's edits. CheckPosition reads them back, clamps them and
 * validates them against the movie size given by SetScreenSize. That check runs when the user
 * leaves the Position tab, with PageChanged forcing the tab back on failure, and again in OKClick.
 * Alignment is one horizontal bit (1, 2, 4) and one vertical bit (8, 0x10, 0x20) in nAlignment,
 * shown by one of nine glyphs. The Memo previews the font, style, colour and horizontal alignment.
 */
#include "editor/dialogs/textpropsform.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include "editor/dialogs/colorbox.h"
#include "editor/dialogs/dialogutil.h"
#include "editor/dialogs/spinedit.h"
#include "platform/ui/ui.h"
#include "windows/movietext.h"
#include "windows/labels.h"

namespace qx::editor {

namespace {

// Index of the Position tab, the third tab added in the constructor.
constexpr int kPositionPage = 2;
// Masks used to clear a whole alignment group before one bit of it is set.
constexpr int32_t kHorizontalBits = 1 | 2 | 4;
constexpr int32_t kVerticalBits = 8 | 0x10 | 0x20;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
  QLabel* l = windows::MakeLabel(parent, text, x, y);
  l->setObjectName(name);
  return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int w = 60) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setGeometry(x, y, w, 21);
  return e;
}

QToolButton* MakeFlatButton(QWidget* parent, const char* name, int x, int y, bool checkable) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setGeometry(x, y, 23, 22);
  b->setAutoRaise(true);
  b->setCheckable(checkable);
  return b;
}

// Alignment glyph i: three lines placed by i mod 3 (left, centre, right)
// and i div 3 (top, middle, bottom).
QIcon AlignGlyph(int i) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(Qt::gray);
  p.drawRect(0, 0, 15, 15);
  p.setPen(Qt::black);
  // h picks the column and v the row. For example, i = 5 gives h 2 (right) and v 1 (middle), so
  // each line starts at x = 14 - len, at y 6, 8 and 10.
  const int h = i % 3, v = i / 3;
  const int lens[3] = {10, 6, 8};
  for (int k = 0; k < 3; ++k) {
    const int len = lens[k];
    // A centred line starts at (16 - len) / 2. For example, the 6-px line starts at x 5.
    const int x = h == 0 ? 2 : h == 1 ? (16 - len) / 2 : 14 - len;
    const int y = (v == 0 ? 3 : v == 1 ? 6 : 9) + 2 * k;
    p.drawLine(x, y, x + len - 1, y);
  }
  return QIcon(pm);
}

// Shape glyphs: plain or rounded box, with or without a callout pointer.
QIcon ShapeGlyph(bool rounded, bool callout) {
  QPixmap pm(18, 18);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, rounded);
  p.setPen(Qt::black);
  p.setBrush(QColor(255, 255, 225));
  // The callout box is only 10 px high, leaving room below for the pointer, which reaches y 17.
  const QRectF box(1.5, 1.5, 15, callout ? 10 : 14);
  if (rounded)
    p.drawRoundedRect(box, 4, 4);
  else
    p.drawRect(box);
  if (callout) {
    QPainterPath tail;
    tail.moveTo(5, 11.5);
    tail.lineTo(3, 17);
    tail.lineTo(10, 11.5);
    p.drawPath(tail);
  }
  return QIcon(pm);
}

}  // namespace

// Colours are packed with red in the low byte, green in bits 8–15 and blue in bits 16–23.
// FontColorChange unpacks them the same way. getColor returns an invalid colour on cancel, so
// false means nothing was chosen and *chosen is left untouched.
std::function<bool(uint32_t, uint32_t*)> TTextPropsForm::ColorDialog = [](uint32_t start, uint32_t* chosen) {
  QColor c = QColorDialog::getColor(QColor(start & 0xFF, (start >> 8) & 0xFF, (start >> 16) & 0xFF));
  if (!c.isValid()) return false;
  *chosen = static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
            (static_cast<uint32_t>(c.blue()) << 16);
  return true;
};

TTextPropsForm::TTextPropsForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "TextPropsForm", "Text Properties", 455, 283, "Tahoma");
  // The nine glyphs must exist before the tabs are built, because BuildPropertiesTab and
  // BuildAlignMenu index ImageList1.
  for (int i = 0; i < 9; ++i) ImageList1.push_back(AlignGlyph(i));

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  // The tabs fill the window except a 40-px strip at the bottom for the buttons.
  PageControl->setGeometry(0, 0, 455, 283 - 40);
  PageControl->addTab(BuildPropertiesTab(), "Properties");
  PageControl->addTab(BuildBackgroundTab(), "Background Box");
  PageControl->addTab(BuildPositionTab(), "Position");

  // ---- bottom panel
  OK = MakeButton(this, "OK", "OK", 206, 283 - 32);
  OK->setDefault(true);
  Cancel = MakeButton(this, "Cancel", "Cancel", 289, 283 - 32);
  HelpBtn = MakeButton(this, "HelpBtn", "Help", 372, 283 - 32);
  BuildAlignMenu();
  ConnectControls();
  // Starts in box mode with the callout-point controls disabled. This also sets fCallout to false.
  SetCallout(false);
  // Fills the Position edits from the fields' initial values. The setters refresh them later.
  ShowPositionValues();
}

// Font, colour, style, shape and alignment, the text, its duration.
QWidget* TTextPropsForm::BuildPropertiesTab() {
  PropertiesTab = new QWidget;
  PropertiesTab->setObjectName("PropertiesTab");
  FontName = new QFontComboBox(PropertiesTab);
  FontName->setObjectName("FontName");
  FontName->setGeometry(8, 8, 160, 22);
  FontSize = new QComboBox(PropertiesTab);
  FontSize->setObjectName("FontSize");
  FontSize->setEditable(true);
  FontSize->setGeometry(172, 8, 52, 22);
  for (const char* s : {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"})
    FontSize->addItem(s);
  FontSize->setCurrentText("8");
  FontColor = new TColorBox(PropertiesTab);
  FontColor->setObjectName("FontColor");
  FontColor->setGeometry(228, 8, 72, 22);
  Bold = MakeFlatButton(PropertiesTab, "Bold", 306, 8, true);
  Bold->setText("B");
  Italic = MakeFlatButton(PropertiesTab, "Italic", 330, 8, true);
  Italic->setText("I");
  Underline = MakeFlatButton(PropertiesTab, "Underline", 354, 8, true);
  Underline->setText("U");
  {
    QFont f = Bold->font();
    f.setBold(true);
    Bold->setFont(f);
    f = Italic->font();
    f.setItalic(true);
    Italic->setFont(f);
    f = Underline->font();
    f.setUnderline(true);
    Underline->setFont(f);
  }
  AlignBtn = MakeFlatButton(PropertiesTab, "AlignBtn", 384, 8, false);
  AlignBtn->setToolTip("Change text alignment");
  AlignBtn->setIcon(ImageList1[0]);
  TextPlainBtn = MakeFlatButton(PropertiesTab, "TextPlainBtn", 8, 36, true);
  TextRoundBtn = MakeFlatButton(PropertiesTab, "TextRoundBtn", 32, 36, true);
  CalloutPlainBtn = MakeFlatButton(PropertiesTab, "CalloutPlainBtn", 56, 36, true);
  CalloutRoundBtn = MakeFlatButton(PropertiesTab, "CalloutRoundBtn", 80, 36, true);
  TextPlainBtn->setIcon(ShapeGlyph(false, false));
  TextRoundBtn->setIcon(ShapeGlyph(true, false));
  CalloutPlainBtn->setIcon(ShapeGlyph(false, true));
  CalloutRoundBtn->setIcon(ShapeGlyph(true, true));
  auto* shapes = new QButtonGroup(this);
  shapes->setExclusive(true);
  // The exclusive group keeps exactly one shape checked. Each button's click handler sets fRounded
  // and the callout state to match.
  for (QToolButton* b : {TextPlainBtn, TextRoundBtn, CalloutPlainBtn, CalloutRoundBtn}) shapes->addButton(b);
  TextPlainBtn->setChecked(true);
  Memo = new QTextEdit(PropertiesTab);
  Memo->setObjectName("Memo");
  Memo->setAcceptRichText(false);
  Memo->setGeometry(8, 64, 435, 96);
  Label15 = MakeLabel(PropertiesTab, "Label15", "Duration (seconds):", 8, 172);
  Time = new TFloatSpinEdit(PropertiesTab);
  Time->setObjectName("Time");
  Time->setGeometry(120, 168, 80, 21);
  Time->setDecimals(2);
  Time->setSingleStep(0.25);
  // The range sets the spin steps. TFloatSpinEdit keeps whatever text is typed, so the text can
  // fall outside it.
  Time->setRange(0.25, 999999);
  Time->setValue(1);
  WaitClick = new QCheckBox("Pause movie at this text box until mouse clicked.", PropertiesTab);
  WaitClick->setObjectName("WaitClick");
  WaitClick->setGeometry(8, 194, 420, 20);
  return PropertiesTab;
}

// The box behind the text: fill, border, margin.
QWidget* TTextPropsForm::BuildBackgroundTab() {
  BackgroundTab = new QWidget;
  BackgroundTab->setObjectName("BackgroundTab");
  SolidBox = new QCheckBox("Solid Box", BackgroundTab);
  SolidBox->setObjectName("SolidBox");
  SolidBox->setGeometry(8, 10, 200, 20);
  SolidBox->setChecked(true);
  Label1 = MakeLabel(BackgroundTab, "Label1", "Background Colour:", 24, 38);
  BackColor = new TColorBox(BackgroundTab);
  BackColor->setObjectName("BackColor");
  BackColor->setGeometry(140, 34, 72, 22);
  BackColor->SetColor(0xFFFFFF);
  CustBackColor = MakeFlatButton(BackgroundTab, "CustBackColor", 216, 34, false);
  CustBackColor->setText("...");
  CustBackColor->setToolTip("Custom Color");
  DrawBorder = new QCheckBox("Border", BackgroundTab);
  DrawBorder->setObjectName("DrawBorder");
  DrawBorder->setGeometry(8, 70, 200, 20);
  DrawBorder->setChecked(true);
  Label8 = MakeLabel(BackgroundTab, "Label8", "Border Width:", 24, 98);
  BorderWidth = MakeEdit(BackgroundTab, "BorderWidth", 140, 94, 40);
  BorderWidth->setText("1");
  Label7 = MakeLabel(BackgroundTab, "Label7", "Border Colour:", 24, 126);
  BorderColor = new TColorBox(BackgroundTab);
  BorderColor->setObjectName("BorderColor");
  BorderColor->setGeometry(140, 122, 72, 22);
  BorderColor->SetColor(0xFF0000);
  CustBorderColor = MakeFlatButton(BackgroundTab, "CustBorderColor", 216, 122, false);
  CustBorderColor->setText("...");
  CustBorderColor->setToolTip("Custom Color");
  Label12 = MakeLabel(BackgroundTab, "Label12", "Margin:", 8, 162);
  Margin = new TSpinEdit(BackgroundTab);
  Margin->setObjectName("Margin");
  Margin->setGeometry(140, 158, 56, 21);
  Margin->setRange(0, 999);
  Label14 = MakeLabel(BackgroundTab, "Label14", "pixels", 202, 162);
  PauseSetup = new QPushButton("...", BackgroundTab);
  PauseSetup->setObjectName("PauseSetup");
  PauseSetup->setGeometry(260, 10, 23, 22);
  // PauseSetup, Label16 and Shadow are hidden. WaitClickClick still toggles the enabled state of
  // the first two.
  PauseSetup->hide();
  Label16 = MakeLabel(BackgroundTab, "Label16", "Change settings for pause button", 290, 14);
  Label16->hide();
  Shadow = new QCheckBox("Draw Shadow", BackgroundTab);
  Shadow->setObjectName("Shadow");
  Shadow->setGeometry(260, 70, 150, 20);
  Shadow->hide();
  return BackgroundTab;
}

// The box's place and size and the callout's point.
QWidget* TTextPropsForm::BuildPositionTab() {
  AdvancedTab = new QWidget;
  AdvancedTab->setObjectName("AdvancedTab");
  TextBoxGroup = new QGroupBox("Text Box ", AdvancedTab);
  TextBoxGroup->setObjectName("TextBoxGroup");
  TextBoxGroup->setGeometry(8, 8, 200, 130);
  MakeLabel(TextBoxGroup, "Label2", "Left:", 12, 26);
  PosLeft = MakeEdit(TextBoxGroup, "PosLeft", 70, 22);
  MakeLabel(TextBoxGroup, "Label3", "Top:", 12, 52);
  PosTop = MakeEdit(TextBoxGroup, "PosTop", 70, 48);
  MakeLabel(TextBoxGroup, "Label4", "Width:", 12, 78);
  PosWidth = MakeEdit(TextBoxGroup, "PosWidth", 70, 74);
  MakeLabel(TextBoxGroup, "Label5", "Height:", 12, 104);
  PosHeight = MakeEdit(TextBoxGroup, "PosHeight", 70, 100);
  CalloutPointGroup = new QGroupBox("Callout Point ", AdvancedTab);
  CalloutPointGroup->setObjectName("CalloutPointGroup");
  CalloutPointGroup->setGeometry(220, 8, 200, 80);
  CalloutXLabel = MakeLabel(CalloutPointGroup, "CalloutXLabel", "X:", 12, 26);
  CalloutX = MakeEdit(CalloutPointGroup, "CalloutX", 70, 22);
  CalloutYLabel = MakeLabel(CalloutPointGroup, "CalloutYLabel", "Y:", 12, 52);
  CalloutY = MakeEdit(CalloutPointGroup, "CalloutY", 70, 48);
  return AdvancedTab;
}

// The nine alignments, each with its glyph.
void TTextPropsForm::BuildAlignMenu() {
  AlignPopup = new QMenu(this);
  AlignPopup->setObjectName("AlignPopup");
  struct Item {
    const char* name;
    int image;
  };
  const Item items[] = {{"TopLeftItem2", 0}, {"TopCentItem2", 3}, {"TopRightItem2", 6},
                        {"MidLeftItem2", 1}, {"MidCentItem2", 4}, {"MidRightItem2", 7},
                        {"BotLeftItem2", 2}, {"BotCentItem2", 5}, {"BotRightItem2", 8}};
  for (const Item& it : items) {
    // Each action carries its glyph index, and AlignMenuItemClick derives the alignment from that
    // index, not from the action's name. For example, index 3 gives horizontal bit 1 and vertical
    // bit 0x10.
    QAction* a = AlignPopup->addAction(ImageList1[it.image], QString());
    a->setObjectName(it.name);
    a->setData(it.image);
    const int image = it.image;
    connect(a, &QAction::triggered, this, [this, image] { AlignMenuItemClick(image); });
    AlignItems.push_back(a);
  }
  // The top-left action is shown as the menu's default.
  AlignPopup->setDefaultAction(AlignItems[0]);
}

void TTextPropsForm::ConnectControls() {
  connect(Bold, &QToolButton::clicked, this, [this] { BoldClick(); });
  connect(Italic, &QToolButton::clicked, this, [this] { ItalicClick(); });
  connect(Underline, &QToolButton::clicked, this, [this] { UnderlineClick(); });
  connect(FontName, &QFontComboBox::currentFontChanged, this, [this] { FontNameChange(); });
  connect(FontSize, &QComboBox::currentTextChanged, this, [this] { FontSizeChange(); });
  connect(FontColor, &QComboBox::currentIndexChanged, this, [this] { FontColorChange(); });
  connect(TextPlainBtn, &QToolButton::clicked, this, [this] { TextPlainBtnClick(); });
  connect(TextRoundBtn, &QToolButton::clicked, this, [this] { TextRoundBtnClick(); });
  connect(CalloutPlainBtn, &QToolButton::clicked, this, [this] { CalloutPlainBtnClick(); });
  connect(CalloutRoundBtn, &QToolButton::clicked, this, [this] { CalloutRoundBtnClick(); });
  connect(AlignBtn, &QToolButton::clicked, this, [this] { AlignBtnClick(); });
  connect(WaitClick, &QCheckBox::clicked, this, [this] { WaitClickClick(); });
  connect(SolidBox, &QCheckBox::clicked, this, [this] { SolidBoxClick(); });
  connect(DrawBorder, &QCheckBox::clicked, this, [this] { DrawBorderClick(); });
  connect(CustBackColor, &QToolButton::clicked, this, [this] { CustBackColorClick(); });
  connect(CustBorderColor, &QToolButton::clicked, this, [this] { CustBorderColorClick(); });
  connect(PauseSetup, &QPushButton::clicked, this, [this] { PauseSetupClick(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
  connect(OK, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(Cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
  // currentChanged drives the position check when the user leaves the Position tab.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int i) { PageChanged(i); });
}

// ---------------------------------------------------------------- position values

void TTextPropsForm::SetPosition(int32_t left, int32_t top) {
  nLeft = left;
  nTop = top;
  // Each setter refreshes all six edits, so edits not yet checked by CheckPosition are overwritten
  // with the stored fields.
  ShowPositionValues();
}

void TTextPropsForm::SetBoxSize(int32_t width, int32_t height) {
  nWidth = width;
  nHeight = height;
  ShowPositionValues();
}

void TTextPropsForm::SetCalloutPoint(int32_t x, int32_t y) {
  nCalloutX = x;
  nCalloutY = y;
  ShowPositionValues();
}

void TTextPropsForm::GetPosition(int32_t& left, int32_t& top) const {
  left = nLeft;
  top = nTop;
}

void TTextPropsForm::GetBoxSize(int32_t& width, int32_t& height) const {
  width = nWidth;
  height = nHeight;
}

void TTextPropsForm::GetCalloutPoint(int32_t& x, int32_t& y) const {
  x = nCalloutX;
  y = nCalloutY;
}

void TTextPropsForm::SetScreenSize(int32_t width, int32_t height) {
  nMovieWidth = width;
  // Only stored here. CheckPosition uses it as the bound for the box and the callout point.
  nMovieHeight = height;
}

void TTextPropsForm::SetCallout(bool on) {
  fCallout = on;
  // The enabled state of the callout-point controls always follows fCallout.
  for (QWidget* w : std::initializer_list<QWidget*>{CalloutPointGroup, CalloutXLabel, CalloutX, CalloutYLabel,
                                                    CalloutY})
    w->setEnabled(on);
}

void TTextPropsForm::SetRounded(bool on) { fRounded = on; }

void TTextPropsForm::ShowPositionValues() {
  PosLeft->setText(QString::number(nLeft));
  PosTop->setText(QString::number(nTop));
  PosWidth->setText(QString::number(nWidth));
  PosHeight->setText(QString::number(nHeight));
  CalloutX->setText(QString::number(nCalloutX));
  CalloutY->setText(QString::number(nCalloutY));
}

bool TTextPropsForm::CheckPosition() {
  // Text that is not a number keeps the previous field value. Sizes are raised to at least 14 and
  // positions to at least 1. For example, a width of "abc" with nWidth 100 stays 100, and "5"
  // becomes 14.
  nWidth = std::max(14, IntFromText(PosWidth->text(), nWidth));
  nHeight = std::max(14, IntFromText(PosHeight->text(), nHeight));
  nLeft = std::max(1, IntFromText(PosLeft->text(), nLeft));
  nTop = std::max(1, IntFromText(PosTop->text(), nTop));
  nCalloutX = std::max(1, IntFromText(CalloutX->text(), nCalloutX));
  nCalloutY = std::max(1, IntFromText(CalloutY->text(), nCalloutY));
  ShowPositionValues();

  std::string message;
  // 64-bit bounds, so left + width cannot overflow 32 bits.
  const int64_t mw = nMovieWidth, mh = nMovieHeight;
  // Only the first failing box check sets the message. The callout checks come after and replace
  // it, with the Y message winning over the X message.
  if (mw < nWidth)
    message = "The width of the text box is larger than the movie. Enter a new value for the width.";
  else if (mh < nHeight)
    message = "The height of the text box is larger than the movie. Enter a new value for the height.";
  else if (mw < int64_t{nLeft} + nWidth || mh < int64_t{nTop} + nHeight)
    message =
        "You have positioned the text box so that part or all of it cannot be displayed. Reposition or resize the "
        "text box.";
  if (fCallout) {
    if (mw < nCalloutX) message = "The X position of callout point is outside of the movie. Enter a new X value.";
    if (mh < nCalloutY) message = "The Y position of callout point is outside of the movie. Enter a new Y value.";
  }
  // The message box is shown only on failure, and the edits already show the clamped values.
  if (message.empty()) return true;
  qx::ui::MessageBoxRequest req;
  req.text = message;
  req.caption = "Error";
  req.icon = qx::ui::Icon::Error;
  req.owner = this;
  qx::ui::MessageBox(req);
  return false;
}

void TTextPropsForm::PageChanged(int index) {
  // Setting the index again below emits currentChanged. This flag keeps that signal from running
  // the check a second time.
  if (reverting_) return;
  const int from = lastPage_;
  lastPage_ = index;
  // Only leaving the Position tab triggers the check. Moving, for example, from tab 0 to tab 1
  // does nothing, while a failed check from tab 2 puts the user back on tab 2.
  if (from == kPositionPage && index != kPositionPage && !CheckPosition()) {
    reverting_ = true;
    PageControl->setCurrentIndex(kPositionPage);
    lastPage_ = kPositionPage;
    reverting_ = false;
  }
}

// ---------------------------------------------------------------- showing

void TTextPropsForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centres the window on its screen. rect().center() is in local coordinates, so it works as the
  // half-size offset.
  move((screen() ? screen()->availableGeometry().center() : QPoint(0, 0)) - rect().center());
  FormShow();
  // Typing replaces the text of the box.
  Memo->setFocus(Qt::OtherFocusReason);
  Memo->selectAll();
}

void TTextPropsForm::FormShow() {
  // Brings the enabled states in line with the check boxes the caller set before showing.
  SolidBoxClick();
  DrawBorderClick();
  WaitClickClick();
  // Returns to the first tab without running the position check, even if the dialog was last
  // closed on the Position tab.
  reverting_ = true;
  PageControl->setCurrentIndex(0);
  lastPage_ = 0;
  reverting_ = false;
  const QFont f = Memo->font();
  // The style buttons mirror the Memo's current font.
  Bold->setChecked(f.bold());
  Italic->setChecked(f.italic());
  Underline->setChecked(f.underline());

  // For each group the highest set bit wins, with left and top as the defaults. For example,
  // nAlignment 0x12 gives h 2 and v 0x10, which selects glyph 1 + 3 = 4.
  int32_t h = 1;
  if (nAlignment & 2) h = 2;
  if (nAlignment & 4) h = 4;
  int32_t v = 8;
  if (nAlignment & 0x10) v = 0x10;
  if (nAlignment & 0x20) v = 0x20;
  SetHorizontal(h);
  SetVertical(v);
  const int hi = h == 1 ? 0 : h == 2 ? 1 : 2;
  const int vi = v == 8 ? 0 : v == 0x10 ? 1 : 2;
  AlignBtn->setIcon(ImageList1[static_cast<size_t>(hi + 3 * vi)]);

  // Selects the shape button from the two flags. SetCallout then applies the matching enabled
  // state.
  QToolButton* shape = fRounded ? (fCallout ? CalloutRoundBtn : TextRoundBtn)
                                : (fCallout ? CalloutPlainBtn : TextPlainBtn);
  shape->setChecked(true);
  SetCallout(fCallout);
}

void TTextPropsForm::SetHorizontal(int32_t bit) {
  // Clears the horizontal group and sets one bit. For example, 0x11 with bit 4 gives 0x14.
  nAlignment = (nAlignment & ~kHorizontalBits) | bit;
  QTextOption o = Memo->document()->defaultTextOption();
  // Only the horizontal alignment is previewed in the Memo.
  o.setAlignment(bit == 2 ? Qt::AlignHCenter : bit == 4 ? Qt::AlignRight : Qt::AlignLeft);
  Memo->document()->setDefaultTextOption(o);
}

void TTextPropsForm::SetVertical(int32_t bit) { nAlignment = (nAlignment & ~kVerticalBits) | bit; }

// ---------------------------------------------------------------- handlers

void TTextPropsForm::ApplyStyleToMemo() {
  QFont f = Memo->font();
  // Style bits: 1 bold, 2 italic, 4 underline, 8 strike-out.
  f.setBold(nStyle & 1);
  f.setItalic(nStyle & 2);
  f.setUnderline(nStyle & 4);
  f.setStrikeOut(nStyle & 8);
  Memo->setFont(f);
}

void TTextPropsForm::BoldClick() {
  // Flips the bit; the checkable button flips its own checked state. Focus returns to the Memo.
  nStyle ^= 1;
  ApplyStyleToMemo();
  Memo->setFocus();
}

void TTextPropsForm::ItalicClick() {
  nStyle ^= 2;
  ApplyStyleToMemo();
  Memo->setFocus();
}

void TTextPropsForm::UnderlineClick() {
  nStyle ^= 4;
  ApplyStyleToMemo();
  Memo->setFocus();
}

void TTextPropsForm::FontNameChange() {
  QFont f = Memo->font();
  f.setFamily(FontName->currentFont().family());
  Memo->setFont(f);
}

void TTextPropsForm::FontSizeChange() {
  bool ok = false;
  const int size = FontSize->currentText().trimmed().toInt(&ok);
  // Text that is not a number, or a size of zero or less, is ignored. Larger sizes are capped at
  // 500 points.
  if (!ok || size <= 0) return;
  QFont f = Memo->font();
  f.setPointSize(std::min(size, 500));
  Memo->setFont(f);
}

void TTextPropsForm::FontColorChange() {
  const uint32_t c = FontColor->Color();
  QPalette p = Memo->palette();
  // Unpacks the colour in the same byte order that ColorDialog packs it.
  p.setColor(QPalette::Text, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  Memo->setPalette(p);
}

void TTextPropsForm::TextPlainBtnClick() {
  SetCallout(false);
  fRounded = false;
}

void TTextPropsForm::TextRoundBtnClick() {
  // Sets the shape flags for a rounded box without a callout. The other shape handlers differ only
  // in the two values.
  fRounded = true;
  SetCallout(false);
}

void TTextPropsForm::CalloutPlainBtnClick() {
  fRounded = false;
  SetCallout(true);
}

void TTextPropsForm::CalloutRoundBtnClick() {
  SetCallout(true);
  fRounded = true;
}

void TTextPropsForm::AlignBtnClick() {
  // Opens the menu below the button, with its left edge 52 px to the left of the button's right
  // edge.
  const QPoint at = AlignBtn->mapToGlobal(QPoint(AlignBtn->width() - 52, AlignBtn->height()));
  AlignPopup->popup(at);
}

void TTextPropsForm::AlignMenuItemClick(int i) {
  // Indexes outside the nine glyphs are ignored.
  if (i < 0 || i > 8) return;
  AlignBtn->setIcon(ImageList1[static_cast<size_t>(i)]);
  const int h = i % 3, v = i / 3;
  SetHorizontal(h == 0 ? 1 : h == 1 ? 2 : 4);
  // For example, i = 7 gives horizontal bit 2 and vertical bit 0x20.
  SetVertical(v == 0 ? 8 : v == 1 ? 0x10 : 0x20);
}

void TTextPropsForm::WaitClickClick() {
  const bool on = WaitClick->isChecked();
  // A pause until click replaces the timed duration, so the two sets of controls switch in
  // opposite directions.
  Time->setEnabled(!on);
  Label15->setEnabled(!on);
  PauseSetup->setEnabled(on);
  Label16->setEnabled(on);
}

void TTextPropsForm::SolidBoxClick() {
  const bool on = SolidBox->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{Label1, BackColor, CustBackColor}) w->setEnabled(on);
}

void TTextPropsForm::DrawBorderClick() {
  const bool on = DrawBorder->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{Label7, Label8, BorderWidth, BorderColor, CustBorderColor})
    w->setEnabled(on);
}

void TTextPropsForm::CustBackColorClick() {
  uint32_t c = 0;
  // When no colour dialog is set, or the user cancels, the colour stays as it was.
  if (ColorDialog && ColorDialog(BackColor->Color(), &c)) BackColor->SetColor(c);
}

void TTextPropsForm::CustBorderColorClick() {
  uint32_t c = 0;
  if (ColorDialog && ColorDialog(BorderColor->Color(), &c)) BorderColor->SetColor(c);
}

void TTextPropsForm::HelpBtnClick() { ShowHelpTopic("The_text_box_properties_window"); }

void TTextPropsForm::OKClick() {
  if (!CheckPosition()) return;
  // The text and the font name go into the movie's record.
  const bool textKept = windows::MovieKeepsText(this, Memo);
  // The font name is checked only after the text passes. When FontName has no line edit, only the
  // text is checked.
  const bool fontKept = textKept && (!FontName->lineEdit() || windows::MovieKeepsText(this, FontName->lineEdit()));
  if (!fontKept) {
    // On failure the dialog stays open, back on the first tab, with focus on the field that
    // failed.
    PageControl->setCurrentIndex(0);
    (textKept ? static_cast<QWidget*>(FontName->lineEdit()) : Memo)->setFocus();
    return;
  }
  // Closes with the OK result only after both the position and the text checks pass.
  done(kModalOk);
}

void TTextPropsForm::CancelClick() { done(kModalCancel); }

}  // namespace qx::editor
