/*
 * Builds the export option dialogs and reads their choices back for the exporters.
 * TSoundExportPage is one audio tab placed in both the AVI and the Flash options dialog.
 * QtExportDialogs::AviOptions and FlashOptions load the caller's size, rate and encoder list into
 * a single lazily created form, show it modally and copy its controls into the choice struct.
 * TZoCustomICCompressorsDlg lists each installed compressor that opens and accepts the given
 * bitmap format, plus an uncompressed entry. Its Execute turns the chosen row into a handler code,
 * key frame rate, quality and COMPVARS settings.
 */
#include "editor/mainform/exportforms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "diagnostics/log.h"
#include "windows/appwindow.h"
#include "windows/zohtmlhelp.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {

// One sound format choice. name is the combo text, and flag is stored as the item's data, which
// ExplicitFormat returns.
struct FormatItem {
  const char* name;
  int32_t flag;
};
// Each flag is a different power of two, and the list order differs from the flag order. Flags are
// therefore taken from item data, never from the combo index.
const FormatItem kFormats[] = {
    {"11.025 kHz, mono, 8-bit", 1},       {"11.025 kHz, mono, 16-bit", 4},     {"11.025 kHz, stereo, 8-bit", 2},
    {"11.025 kHz, stereo, 16-bit", 8},    {"22.05 kHz, mono, 8-bit", 16},      {"22.05 kHz, mono, 16-bit", 64},
    {"22.05 kHz, stereo, 8-bit", 32},     {"22.05 kHz, stereo, 16-bit", 128},  {"44.1 kHz, mono, 8-bit", 256},
    {"44.1 kHz, mono, 16-bit", 1024},     {"44.1 kHz, stereo, 8-bit", 512},    {"44.1 kHz, stereo, 16-bit", 2048},
};

QFont Tahoma() {
  QFont f("Tahoma");
  return f;
}

// Moves the dialog so its centre sits on the main window's centre. Without a main window, the
// position is left as it is.
void Centre(QDialog* d) {
  if (QWidget* main = windows::AppMainWindow()) d->move(main->geometry().center() - d->rect().center());
}

// Does nothing when the application has no help object.
void ShowHelp(const char* topic) {
  if (windows::ZoHtmlHelp* h = windows::AppHelp()) h->ShowTopic(topic);
}

// A number typed into an edit: blanks removed, written back; 0 when empty.
int32_t CleanNumber(QLineEdit* e) {
  QString t = e->text().trimmed();
  t.remove(' ');
  if (t != e->text()) e->setText(t);
  return t.isEmpty() ? 0 : t.toInt();
}

// The use-frames-info flag of the AVI command lives for the run.
bool g_aviUseFramesInfo = true;

}  // namespace

// ------------------------------------------------------------ sound page

TSoundExportPage::TSoundExportPage(const QString& label, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(label, this));
  auto* g = new QGroupBox(" Format ", this);
  auto* gv = new QVBoxLayout(g);
  rdUseBestFormat = new QRadioButton("High quality, largest file size", g);
  rdUseWorstFormat = new QRadioButton("Low quality, smallest file size", g);
  rdUseExplicitFormat = new QRadioButton("Select Format", g);
  rdUseBestFormat->setObjectName("rdUseBestFormat");
  rdUseWorstFormat->setObjectName("rdUseWorstFormat");
  rdUseExplicitFormat->setObjectName("rdUseExplicitFormat");
  // High quality starts chosen, and the format combo stays disabled until the explicit radio is
  // picked.
  rdUseBestFormat->setChecked(true);
  cbSoundFormat = new QComboBox(g);
  cbSoundFormat->setObjectName("cbSoundFormat");
  for (const FormatItem& f : kFormats) cbSoundFormat->addItem(f.name, f.flag);
  // Index 5 is the default explicit format, "22.05 kHz, mono, 16-bit", with flag 64.
  cbSoundFormat->setCurrentIndex(5);
  cbSoundFormat->setEnabled(false);
  gv->addWidget(rdUseBestFormat);
  gv->addWidget(rdUseWorstFormat);
  gv->addWidget(rdUseExplicitFormat);
  auto* fh = new QHBoxLayout;
  fh->addWidget(new QLabel("Format:", g));
  fh->addWidget(cbSoundFormat);
  gv->addLayout(fh);
  v->addWidget(g);
  // MP3 starts checked, yet the codec combo and its button start disabled. They stay so until
  // SetMP3Available or a click runs UpdateMP3Controls.
  UseMP3Check = new QCheckBox("Use MP3 Compression", this);
  UseMP3Check->setObjectName("UseMP3Check");
  UseMP3Check->setChecked(true);
  v->addWidget(UseMP3Check);
  auto* ch = new QHBoxLayout;
  ch->addWidget(new QLabel("Codec:", this));
  cbMP3Codec = new QComboBox(this);
  cbMP3Codec->setObjectName("cbMP3Codec");
  cbMP3Codec->setEnabled(false);
  ch->addWidget(cbMP3Codec);
  btnCodecProperties = new QPushButton("Properties...", this);
  btnCodecProperties->setObjectName("btnCodecProperties");
  btnCodecProperties->setEnabled(false);
  ch->addWidget(btnCodecProperties);
  v->addLayout(ch);
  v->addStretch();
  // All three radios run FormatClick, which enables the combo only for the explicit choice.
  for (QRadioButton* r : {rdUseBestFormat, rdUseWorstFormat, rdUseExplicitFormat})
    QObject::connect(r, &QRadioButton::clicked, this, [this] { FormatClick(); });
  QObject::connect(UseMP3Check, &QCheckBox::clicked, this, [this] { UpdateMP3Controls(); });
  QObject::connect(btnCodecProperties, &QPushButton::clicked, this, [this] { btnCodecPropertiesClick(); });
}

// When MP3 is unavailable the box is also unchecked, so GetSoundCompression returns 1 and
// GetMP3CodecId returns -1.
void TSoundExportPage::SetMP3Available(bool available) {
  UseMP3Check->setEnabled(available);
  if (!available) UseMP3Check->setChecked(false);
  UpdateMP3Controls();
}

void TSoundExportPage::UpdateMP3Controls() {
  // A box that is checked but disabled still counts as off here.
  const bool on = UseMP3Check->isChecked() && UseMP3Check->isEnabled();
  cbMP3Codec->setEnabled(on);
  btnCodecProperties->setEnabled(on);
}

// 2 stands for MP3 compression and 1 for none; these are the values copied into each choice's
// compression field.
int32_t TSoundExportPage::GetSoundCompression() const { return UseMP3Check->isChecked() ? 2 : 1; }

void TSoundExportPage::ClearMP3Codecs() { cbMP3Codec->clear(); }

void TSoundExportPage::AddMP3Codec(const std::string& name, int id) {
  cbMP3Codec->addItem(QString::fromStdString(name), id);
}

// -1 means no MP3 codec: either MP3 is unchecked or the combo has no current item.
int32_t TSoundExportPage::GetMP3CodecId() const {
  if (!UseMP3Check->isChecked() || cbMP3Codec->currentIndex() < 0) return -1;
  return cbMP3Codec->currentData().toInt();
}

// Selects the item whose data equals id. Failing that, it selects fallbackIndex if it is below the
// item count, and otherwise nothing. With two codecs, an unlisted id and fallback 3, the combo
// ends with no selection.
void TSoundExportPage::SelectMP3Codec(int id, int fallbackIndex) {
  const int i = cbMP3Codec->findData(id);
  cbMP3Codec->setCurrentIndex(i >= 0 ? i : (fallbackIndex < cbMP3Codec->count() ? fallbackIndex : -1));
}

void TSoundExportPage::FormatClick() { cbSoundFormat->setEnabled(rdUseExplicitFormat->isChecked()); }

void TSoundExportPage::btnCodecPropertiesClick() {
  // Opens the property pages for the selected codec id, owned by this page's window. Nothing
  // happens when the combo is empty.
  if (cbMP3Codec->currentIndex() >= 0)
    (void)qx::sound::TSoundRecorder::ShowCodecPropertyPages(window(), cbMP3Codec->currentData().toInt());  // logs why it showed none
}

// Returns 0 unless the explicit format radio is checked. In that case it returns the chosen item's
// flag, such as 64 for the default item.
int32_t TSoundExportPage::ExplicitFormat() const {
  return rdUseExplicitFormat->isChecked() ? cbSoundFormat->currentData().toInt() : 0;
}

// Reads the previous codec id before the combo is cleared, so a refilled list keeps the same
// codec. When MP3 was off or no codec was chosen, id 3 is used, and row 3 is the fallback.
// Availability is applied last so it can still uncheck MP3 and disable the codec controls.
void TSoundExportPage::PrepareEncoders(const std::vector<qx::sound::CodecEntry>& encoders, bool mp3Available) {
  int remembered = GetMP3CodecId();
  if (remembered == -1) remembered = 3;
  ClearMP3Codecs();
  for (const auto& e : encoders) AddMP3Codec(e.name, e.codecId);
  SelectMP3Codec(remembered, 3);
  SetMP3Available(mp3Available);
}

// ------------------------------------------------------------ AVI options

TOutputSizeForm::TOutputSizeForm(QWidget* parent) : QDialog(parent) {
  setObjectName("OutputSizeForm");
  setWindowTitle("AVI Export Options");
  setFont(Tahoma());
  auto* v = new QVBoxLayout(this);
  Pages = new QTabWidget(this);
  auto* video = new QWidget(Pages);
  auto* vv = new QVBoxLayout(video);
  auto* rateBox = new QGroupBox(" Export Frame Rate ", video);
  auto* rv = new QVBoxLayout(rateBox);
  rv->addWidget(new QLabel("A higher frame rate produces smoother playback but \r\nincreases the file size.\r\n"
                           "Select the export frame rate:",
                           rateBox));
  rbFullFrame = new QRadioButton("Full frame rate (largest file size)", rateBox);
  rb2Frame = new QRadioButton("1/2 frame rate (smaller file size)", rateBox);
  rb4Frame = new QRadioButton("1/4 frame rate (smallest file size)", rateBox);
  rbFullFrame->setObjectName("rbFullFrame");
  rb2Frame->setObjectName("rb2Frame");
  rb4Frame->setObjectName("rb4Frame");
  // Half rate is the default; AviOptions divides the movie's rate according to the checked radio.
  rb2Frame->setChecked(true);
  rv->addWidget(rbFullFrame);
  rv->addWidget(rb2Frame);
  rv->addWidget(rb4Frame);
  vv->addWidget(rateBox);
  auto* sizeBox = new QGroupBox(" Movie Size ", video);
  auto* sv = new QVBoxLayout(sizeBox);
  auto* sh = new QHBoxLayout;
  OutWidth = new QLineEdit(sizeBox);
  OutHeight = new QLineEdit(sizeBox);
  OutWidth->setObjectName("OutWidth");
  OutHeight->setObjectName("OutHeight");
  sh->addWidget(new QLabel("Width:", sizeBox));
  sh->addWidget(OutWidth);
  sh->addWidget(new QLabel("Height:", sizeBox));
  sh->addWidget(OutHeight);
  sv->addLayout(sh);
  KeepAspect = new QCheckBox("Keep aspect ratio", sizeBox);
  KeepAspect->setObjectName("KeepAspect");
  KeepAspect->setChecked(true);
  sv->addWidget(KeepAspect);
  vv->addWidget(sizeBox);
  // Hidden, but AviOptions still sets and reads its state, and that state decides whether Rate is
  // enabled.
  cbExportUseGroups = new QCheckBox("Export use frames info", video);
  cbExportUseGroups->setObjectName("cbExportUseGroups");
  cbExportUseGroups->setChecked(true);
  cbExportUseGroups->setVisible(false);
  vv->addWidget(cbExportUseGroups);
  auto* rh = new QHBoxLayout;
  RateLabel = new QLabel("Frames per second:", video);
  Rate = new QSpinBox(video);
  Rate->setObjectName("Rate");
  Rate->setRange(1, 999);
  RateLabel->setVisible(false);
  Rate->setVisible(false);
  rh->addWidget(RateLabel);
  rh->addWidget(Rate);
  vv->addLayout(rh);
  Pages->addTab(video, "Video");
  Audio = new TSoundExportPage("Select how sound will be exported to the AVI file:", Pages);
  Pages->addTab(Audio, "Audio");
  v->addWidget(Pages);
  auto* bh = new QHBoxLayout;
  OK = new QPushButton("Export", this);
  Cancel = new QPushButton("Cancel", this);
  HelpBtn = new QPushButton("Help", this);
  OK->setObjectName("OK");
  Cancel->setObjectName("Cancel");
  HelpBtn->setObjectName("HelpBtn");
  OK->setDefault(true);
  bh->addStretch();
  bh->addWidget(OK);
  bh->addWidget(Cancel);
  bh->addWidget(HelpBtn);
  v->addLayout(bh);
  // A change in either edit recomputes the other when the aspect is kept. busy_ stops the write
  // into the other edit from starting the reverse calculation.
  connect(OutWidth, &QLineEdit::textChanged, this, [this] { OutWidthChange(); });
  connect(OutHeight, &QLineEdit::textChanged, this, [this] { OutHeightChange(); });
  connect(KeepAspect, &QCheckBox::clicked, this, [this] { KeepAspectClick(); });
  connect(cbExportUseGroups, &QCheckBox::clicked, this, [this] { cbExportUseGroupsClick(); });
  connect(OK, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(Cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
}

// Rounds half up. With Aspect 1.3333 (640/480), a width of 800 gives 800 / 1.3333 + 0.5 = 600.5,
// so Height is 600. A zero Aspect leaves Height alone.
void TOutputSizeForm::OutWidthChange() {
  if (busy_) return;
  busy_ = true;
  Width = CleanNumber(OutWidth);
  if (KeepAspect->isChecked() && Aspect > 0) {
    Height = int32_t(Width / Aspect + 0.5);
    OutHeight->setText(QString::number(Height));
  }
  busy_ = false;
}

void TOutputSizeForm::OutHeightChange() {
  if (busy_) return;
  busy_ = true;
  Height = CleanNumber(OutHeight);
  if (KeepAspect->isChecked()) {
    // With Aspect 1.3333, a height of 300 gives 300 × 1.3333 + 0.5 = 400.5, so Width is 400.
    Width = int32_t(Height * Aspect + 0.5);
    OutWidth->setText(QString::number(Width));
  }
  busy_ = false;
}

// Checking the box again fits the width to the current height; unchecking it changes nothing.
void TOutputSizeForm::KeepAspectClick() {
  busy_ = true;
  if (KeepAspect->isChecked()) {
    Width = int32_t(Height * Aspect + 0.5);
    OutWidth->setText(QString::number(Width));
  }
  busy_ = false;
}

// Rate and its label are usable only when frames info is not used.
void TOutputSizeForm::cbExportUseGroupsClick() {
  Rate->setEnabled(!cbExportUseGroups->isChecked());
  RateLabel->setEnabled(!cbExportUseGroups->isChecked());
}

// Both edits are read once more under busy_, so their cleaned text can be written back without
// recalculating the other side. With the aspect unlocked, the two values are taken as typed.
void TOutputSizeForm::OKClick() {
  busy_ = true;
  Width = CleanNumber(OutWidth);
  Height = CleanNumber(OutHeight);
  busy_ = false;
  accept();
}

void TOutputSizeForm::HelpBtnClick() { ShowHelp("AVI_format"); }

// Each show opens on the Video tab and brings Rate's enabled state into line with the frames info
// box, which AviOptions may have changed.
void TOutputSizeForm::FormShow() {
  Pages->setCurrentIndex(0);
  cbExportUseGroupsClick();
}

// When ui::OfferDialog yields a result, that result is returned without running the dialog.
// Otherwise the dialog is centred and run modally.
int TOutputSizeForm::ShowModal() {
  FormShow();
  if (auto r = ui::OfferDialog("TOutputSizeForm", this)) return *r;
  Centre(this);
  return exec();
}

// ------------------------------------------------------------ Flash options

TFlashOptionsForm::TFlashOptionsForm(QWidget* parent) : QDialog(parent) {
  setObjectName("FlashOptionsForm");
  setWindowTitle("Flash Export Options");
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setFont(Tahoma());
  auto* v = new QVBoxLayout(this);
  Pages = new QTabWidget(this);
  auto* video = new QWidget(Pages);
  auto* vv = new QVBoxLayout(video);
  auto* comp = new QGroupBox(" Image compression ", video);
  auto* cv = new QVBoxLayout(comp);
  rbCompressHigh = new QRadioButton("High (smallest file size, slower to export)", comp);
  rbCompressMedium = new QRadioButton("Medium", comp);
  rbCompressLow = new QRadioButton("Low (largest file size, faster to export)", comp);
  rbCompressHigh->setObjectName("rbCompressHigh");
  rbCompressMedium->setObjectName("rbCompressMedium");
  rbCompressLow->setObjectName("rbCompressLow");
  // Medium is the default; FlashOptions maps high, medium and low to levels 9, 6 and 3.
  rbCompressMedium->setChecked(true);
  cv->addWidget(rbCompressHigh);
  cv->addWidget(rbCompressMedium);
  cv->addWidget(rbCompressLow);
  vv->addWidget(comp);
  auto* prev = new QGroupBox(" Preview Movie ", video);
  auto* pv = new QVBoxLayout(prev);
  pv->addWidget(new QLabel("Quellix can create a \"Preview\" movie quicker than a full export.\r\n"
                           "The quality of images will be lower than a normal Flash export.",
                           prev));
  cbMakePreview = new QCheckBox("C&reate fast preview movie", prev);
  cbMakePreview->setObjectName("cbMakePreview");
  pv->addWidget(cbMakePreview);
  auto* ph = new QHBoxLayout;
  lblPreview1 = new QLabel("Ignore objects larger than", prev);
  // 1000 is also the value FlashOptions uses when this text is not a number.
  edtPreviewValue = new QLineEdit("1000", prev);
  edtPreviewValue->setObjectName("edtPreviewValue");
  lblPreview2 = new QLabel("pixels.", prev);
  ph->addWidget(lblPreview1);
  ph->addWidget(edtPreviewValue);
  ph->addWidget(lblPreview2);
  pv->addLayout(ph);
  vv->addWidget(prev);
  // These three boxes are hidden, but FlashOptions still reads their states and enables the FLA
  // box from its canExportFla argument.
  cbSerachDuplicates = new QCheckBox("Reduce movie size by reusing duplicate objects", video);
  cbSerachDuplicates->setObjectName("cbSerachDuplicates");
  cbSerachDuplicates->setChecked(true);
  cbSerachDuplicates->setVisible(false);
  cbExportUseGroups = new QCheckBox("&Export use frames info", video);
  cbExportUseGroups->setObjectName("cbExportUseGroups");
  cbExportUseGroups->setVisible(false);
  cbExportToFLA = new QCheckBox("&Export to FLA", video);
  cbExportToFLA->setObjectName("cbExportToFLA");
  cbExportToFLA->setEnabled(false);
  cbExportToFLA->setVisible(false);
  vv->addWidget(cbSerachDuplicates);
  vv->addWidget(cbExportUseGroups);
  vv->addWidget(cbExportToFLA);
  Pages->addTab(video, "Video");
  Audio = new TSoundExportPage("Select how sound will be exported to the Flash file:", Pages);
  Pages->addTab(Audio, "Audio");
  v->addWidget(Pages);
  auto* bh = new QHBoxLayout;
  Button1 = new QPushButton("Export", this);
  Button2 = new QPushButton("Cancel", this);
  HelpBtn = new QPushButton("Help", this);
  Button1->setObjectName("Button1");
  Button2->setObjectName("Button2");
  HelpBtn->setObjectName("HelpBtn");
  Button1->setDefault(true);
  bh->addStretch();
  bh->addWidget(Button1);
  bh->addWidget(Button2);
  bh->addWidget(HelpBtn);
  v->addLayout(bh);
  // Run once before the connection is made, so the preview threshold controls start disabled to
  // match the unchecked box.
  cbMakePreviewClick();
  connect(cbMakePreview, &QCheckBox::clicked, this, [this] { cbMakePreviewClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { accept(); });
  connect(Button2, &QPushButton::clicked, this, [this] { reject(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
}

void TFlashOptionsForm::cbMakePreviewClick() {
  const bool on = cbMakePreview->isChecked();
  edtPreviewValue->setEnabled(on);
  lblPreview1->setEnabled(on);
  lblPreview2->setEnabled(on);
}

void TFlashOptionsForm::HelpBtnClick() { ShowHelp("Flash_export_options"); }

void TFlashOptionsForm::FormShow() { Pages->setCurrentIndex(0); }

int TFlashOptionsForm::ShowModal() {
  FormShow();
  if (auto r = ui::OfferDialog("TFlashOptionsForm", this)) return *r;
  Centre(this);
  return exec();
}

// ------------------------------------------------------------ codec choice

TZoCustomICCompressorsDlg::TZoCustomICCompressorsDlg(vfw::BitmapInfoHeader* format, int32_t quality,
                                                     int32_t keyFrame, uint32_t preferredHandler, QWidget* parent)
    : QDialog(parent) {
  setObjectName("ZoCustomICCompressorsDlg");
  setWindowTitle("Choose AVI Codec");
  // Only the title hint is turned on, so the title bar shows no other window buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFont(Tahoma());
  resize(298, 351);
  auto* v = new QVBoxLayout(this);
  auto* g = new QGroupBox(" Codec ", this);
  auto* gv = new QVBoxLayout(g);
  lbxCompressors = new QListWidget(g);
  lbxCompressors->setObjectName("lbxCompressors");
  gv->addWidget(lbxCompressors);
  auto* ab = new QHBoxLayout;
  btnAbout = new QPushButton("About...", g);
  btnConfigure = new QPushButton("Configure...", g);
  btnAbout->setObjectName("btnAbout");
  btnConfigure->setObjectName("btnConfigure");
  ab->addWidget(btnAbout);
  ab->addWidget(btnConfigure);
  gv->addLayout(ab);
  auto* qh = new QHBoxLayout;
  lblCompressionQuality1 = new QLabel("Compression Quality:", g);
  sbCompressionQuality = new QScrollBar(Qt::Horizontal, g);
  sbCompressionQuality->setObjectName("sbCompressionQuality");
  // The bar works in units of 0 to 100, while callers pass quality on a scale 100 times larger.
  // The constructor divides by 100 and Execute multiplies back, so 7500 shows as 75.
  sbCompressionQuality->setRange(0, 100);
  lblCompressionQuality = new QLabel("0", g);
  lblCompressionQuality->setObjectName("lblCompressionQuality");
  lblCompressionQuality->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  qh->addWidget(lblCompressionQuality1);
  qh->addWidget(sbCompressionQuality);
  qh->addWidget(lblCompressionQuality);
  gv->addLayout(qh);
  auto* kh = new QHBoxLayout;
  cbxKeyFrameRate = new QCheckBox("Key Frame Every", g);
  cbxKeyFrameRate->setObjectName("cbxKeyFrameRate");
  cbxKeyFrameRate->setChecked(true);
  edtKeyFrameRate = new QLineEdit(g);
  edtKeyFrameRate->setObjectName("edtKeyFrameRate");
  // Four characters match the 1 to 9999 range that the constructor clamps to.
  edtKeyFrameRate->setMaxLength(4);
  lblKeyFrameRate = new QLabel("frames", g);
  kh->addWidget(cbxKeyFrameRate);
  kh->addWidget(edtKeyFrameRate);
  kh->addWidget(lblKeyFrameRate);
  gv->addLayout(kh);
  v->addWidget(g);
  auto* bh = new QHBoxLayout;
  btnOk = new QPushButton("OK", this);
  btnCancel = new QPushButton("Cancel", this);
  HelpBtn = new QPushButton("Help", this);
  btnOk->setObjectName("btnOk");
  btnCancel->setObjectName("btnCancel");
  HelpBtn->setObjectName("HelpBtn");
  btnOk->setDefault(true);
  bh->addStretch();
  bh->addWidget(btnOk);
  bh->addWidget(btnCancel);
  bh->addWidget(HelpBtn);
  v->addLayout(bh);
  connect(lbxCompressors, &QListWidget::currentRowChanged, this, [this] { lbxCompressorsClick(); });
  connect(btnConfigure, &QPushButton::clicked, this, [this] { btnConfigureClick(); });
  connect(btnAbout, &QPushButton::clicked, this, [this] { btnAboutClick(); });
  connect(sbCompressionQuality, &QScrollBar::valueChanged, this, [this] { sbCompressionQualityChange(); });
  connect(cbxKeyFrameRate, &QCheckBox::clicked, this, [this] { cbxKeyFrameRateClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });

  // The caller's header is adjusted in place before any compressor is queried, so each compressor
  // is asked about the adjusted size.
  AdjustFormat(format);
  // Blocks currentRowChanged while rows are added and the first row is selected; UpdateControls is
  // called directly instead.
  const QSignalBlocker block(lbxCompressors);
  int selected = -1, def = 0;
  for (const vfw::CompressorInfo& info : vfw::InstalledCompressors()) {
    // A compressor that fails to open or rejects the format is left out. items_ runs parallel to
    // the list rows and owns each opened compressor, with nullptr for the uncompressed row.
    std::unique_ptr<vfw::Compressor> c = vfw::Compressor::Open(info.fccHandler);
    if (!c || !c->Query(*format)) continue;
    lbxCompressors->addItem(QString::fromStdString(info.description));
    items_.push_back(std::move(c));
    const int i = lbxCompressors->count() - 1;
    if (preferredHandler && info.fccHandler == preferredHandler) selected = i;
    // The last row matching either of these two codes becomes the default; with none, row 0 is the
    // default.
    if (info.fccHandler == vfw::MakeFourCC('I', 'V', '5', '0') || info.fccHandler == vfw::MakeFourCC('I', 'V', '5', '1'))
      def = i;
  }
  lbxCompressors->addItem("Full Frames (Uncompressed)");
  items_.push_back(nullptr);
  // A preferred kHandlerDib selects the uncompressed row, which is always the last one.
  if (preferredHandler == vfw::kHandlerDib) selected = lbxCompressors->count() - 1;
  // The uncompressed row makes the count at least 1, so a row is always selected: the preferred
  // one, else the default.
  if (selected < 0 && lbxCompressors->count() > 0) selected = def;
  lbxCompressors->setCurrentRow(selected);
  UpdateControls();
  // A caller's key frame rate, clamped to 1 to 9999, replaces the compressor's default only when
  // the edit is enabled. The same holds for quality on the bar, divided by 100 and clamped to 0 to
  // 100.
  if (keyFrame != -1 && edtKeyFrameRate->isEnabled())
    edtKeyFrameRate->setText(QString::number(std::clamp(keyFrame, 1, 9999)));
  if (quality != -1 && sbCompressionQuality->isEnabled())
    sbCompressionQuality->setValue(std::clamp(quality / 100, 0, 100));
}

TZoCustomICCompressorsDlg::~TZoCustomICCompressorsDlg() = default;

// Makes both sides multiples of 4. A height with remainder 3 is rounded up, and the width is
// rounded up with it: 321 × 243 becomes 324 × 244. Otherwise both are rounded down: 321 × 242
// becomes 320 × 240. The image size follows, so 320 × 240 at 24 bits gives 230400 bytes.
void TZoCustomICCompressorsDlg::AdjustFormat(vfw::BitmapInfoHeader* f) {
  int32_t w = f->biWidth, h = f->biHeight;
  if (h % 4 == 3) {
    h += 1;
    if (w % 4 != 0) w += 4 - w % 4;
  } else {
    h -= h % 4;
    w -= w % 4;
  }
  f->biWidth = w;
  f->biHeight = h;
  f->biSizeImage = uint32_t(w) * uint32_t(h) * f->biBitCount / 8;
}

void TZoCustomICCompressorsDlg::UpdateControls() {
  const int row = lbxCompressors->currentRow();
  // With no row selected, every choice is disabled, OK included, and the controls show 9999 and
  // 100.
  if (row < 0) {
    cbxKeyFrameRate->setEnabled(false);
    edtKeyFrameRate->setEnabled(false);
    lblKeyFrameRate->setEnabled(false);
    edtKeyFrameRate->setText("9999");
    lblCompressionQuality1->setEnabled(false);
    lblCompressionQuality->setEnabled(false);
    sbCompressionQuality->setEnabled(false);
    sbCompressionQuality->setValue(100);
    btnOk->setEnabled(false);
    btnConfigure->setEnabled(false);
    btnAbout->setEnabled(false);
    return;
  }
  const vfw::Compressor* c = items_[size_t(row)].get();
  // The key frame controls follow whether the compressor is temporal, and the quality controls
  // follow whether it supports quality. The uncompressed row has neither.
  const bool temporal = c && c->Info().temporal;
  cbxKeyFrameRate->setEnabled(temporal);
  lblKeyFrameRate->setEnabled(temporal);
  edtKeyFrameRate->setEnabled(temporal && cbxKeyFrameRate->isChecked());
  // Each selection overwrites the key frame text and quality with the compressor's defaults, or
  // with 9999 and 100 for the uncompressed row.
  edtKeyFrameRate->setText(c ? QString::number(c->Info().defaultKeyFrameRate) : QString("9999"));
  const bool quality = c && c->Info().quality;
  lblCompressionQuality1->setEnabled(quality);
  lblCompressionQuality->setEnabled(quality);
  sbCompressionQuality->setEnabled(quality);
  sbCompressionQuality->setValue(c ? c->Info().defaultQuality / 100 : 100);
  // Called directly because setValue emits no valueChanged when the value is unchanged, and the
  // label would otherwise stay stale.
  sbCompressionQualityChange();
  btnOk->setEnabled(true);
  // The encoders here have no settings window; each says what it is.
  btnConfigure->setEnabled(false);
  btnAbout->setEnabled(c != nullptr);
}

void TZoCustomICCompressorsDlg::lbxCompressorsClick() { UpdateControls(); }

void TZoCustomICCompressorsDlg::btnConfigureClick() {}

void TZoCustomICCompressorsDlg::btnAboutClick() {
  const int row = lbxCompressors->currentRow();
  // The uncompressed row has no compressor, so it shows no About box.
  if (row < 0 || !items_[size_t(row)]) return;
  const vfw::CompressorInfo& i = items_[size_t(row)]->Info();
  ui::MessageBoxRequest r;
  r.caption = i.description;
  r.text = i.description + "\nFFmpeg encoder \"" + i.encoder + "\", four-character code \"" +
           vfw::FourCCText(i.fccHandler) + "\".";
  r.icon = ui::Icon::Information;
  r.owner = this;
  ui::MessageBox(r);
}

void TZoCustomICCompressorsDlg::sbCompressionQualityChange() {
  lblCompressionQuality->setText(QString::number(sbCompressionQuality->value()));
}

void TZoCustomICCompressorsDlg::cbxKeyFrameRateClick() { edtKeyFrameRate->setEnabled(cbxKeyFrameRate->isChecked()); }

void TZoCustomICCompressorsDlg::btnOkClick() {
  // Only an enabled key frame edit is checked, and its text must parse as an integer above 0.
  // Focus moves to the edit only when the text is not a number at all.
  if (edtKeyFrameRate->isEnabled()) {
    bool number = false;
    const int v = edtKeyFrameRate->text().toInt(&number);
    if (!number || v <= 0) {
      ui::MessageBoxRequest r;
      r.text = "Key Frame Rate must be a positive integer value";
      r.caption = windowTitle().toStdString();
      r.icon = ui::Icon::Error;
      r.owner = this;
      ui::MessageBox(r);
      if (!number) edtKeyFrameRate->setFocus();
      return;
    }
  }
  accept();
}

void TZoCustomICCompressorsDlg::HelpBtnClick() { ShowHelp("About_codecs"); }

int TZoCustomICCompressorsDlg::ShowModal() {
  if (auto r = ui::OfferDialog("TZoCustomICCompressorsDlg", this)) return *r;
  Centre(this);
  return exec();
}

// Shows the dialog and returns its result. The outputs are written only on acceptance, and each
// null output pointer is skipped.
int TZoCustomICCompressorsDlg::Execute(vfw::BitmapInfoHeader* format, vfw::COMPVARS* cv, int32_t* quality,
                                       int32_t* keyFrame, uint32_t* handler) {
  const int r = ShowModal();
  if (r != QDialog::Accepted) return r;
  const int row = lbxCompressors->currentRow();
  if (row < 0) return QDialog::Rejected;
  const vfw::Compressor* c = items_[size_t(row)].get();
  // The uncompressed row reports kHandlerDib as its handler.
  const uint32_t fcc = c ? c->Info().fccHandler : vfw::kHandlerDib;
  // -1 marks a disabled control. Quality goes back to the scale 100 times the bar, so 75 becomes
  // 7500.
  const int32_t key = edtKeyFrameRate->isEnabled() ? edtKeyFrameRate->text().toInt() : -1;
  const int32_t q = sbCompressionQuality->isEnabled() ? sbCompressionQuality->value() * 100 : -1;
  if (handler) *handler = fcc;
  if (keyFrame) *keyFrame = key;
  if (quality) *quality = q;
  if (cv) {
    cv->dwFlags = vfw::ICMF_COMPVARS_VALID;
    // A fresh compressor is opened for the settings, separate from the one the dialog owns in
    // items_. The output format is then taken from it for the adjusted input format.
    cv->hic = c ? vfw::Compressor::Open(fcc) : nullptr;
    cv->fccType = vfw::kTypeVideoCompressor;
    cv->fccHandler = fcc;
    cv->lpbiOut.clear();
    if (cv->hic) cv->hic->GetFormat(*format, &cv->lpbiOut);
    // lKey is 0 when the key frame box is unchecked, and lQ is at least 1, so a bar at 0 gives 1.
    cv->lKey = cbxKeyFrameRate->isChecked() ? edtKeyFrameRate->text().toInt() : 0;
    cv->lDataRate = 300;
    cv->lQ = std::max(sbCompressionQuality->value() * 100, 1);
  }
  // The height a multiple of 4 is kept for Cinepak too: its encoder takes
  // no other sides.
  return r;
}

// Missing inputs become -1 for quality and key frame, and 0 for the handler. Execute is passed
// null outputs, so the caller gets the result only through settings and the adjusted format.
bool CustomICCompressorChoose(vfw::BitmapInfoHeader* format, vfw::COMPVARS* settings, uint32_t* preferredHandler,
                              int32_t* keyFrame, int32_t* quality) {
  TZoCustomICCompressorsDlg dlg(format, quality ? *quality : -1, keyFrame ? *keyFrame : -1,
                                preferredHandler ? *preferredHandler : 0, windows::AppMainWindow());
  return dlg.Execute(format, settings, nullptr, nullptr, nullptr) == QDialog::Accepted;
}

// ------------------------------------------------------------ the forms

TOutputSizeForm* OutputSizeForm() {
  // Created once on first use, parented to the main window and reused, so the controls keep the
  // last run's choices.
  static TOutputSizeForm* f = new TOutputSizeForm(windows::AppMainWindow());
  return f;
}

TFlashOptionsForm* FlashOptionsForm() {
  static TFlashOptionsForm* f = new TFlashOptionsForm(windows::AppMainWindow());
  return f;
}

// Returns false on cancel. It also returns false after filling out when the accepted width or
// height is not positive.
bool QtExportDialogs::AviOptions(int32_t width, int32_t height, int32_t fps,
                                 const std::vector<qx::sound::CodecEntry>& encoders, bool mp3Available,
                                 AviExportChoice* out) {
  TOutputSizeForm* f = OutputSizeForm();
  // 640 × 480 gives 1.3333; a non-positive height falls back to 1.
  f->Aspect = height > 0 ? float(width) / float(height) : 1.0f;
  f->Width = width;
  f->Height = height;
  {
    // Blocked so that loading the caller's size does not run the aspect calculation on either
    // edit.
    const QSignalBlocker bw(f->OutWidth), bh(f->OutHeight);
    f->OutWidth->setText(QString::number(width));
    f->OutHeight->setText(QString::number(height));
  }
  // Clamped to the spin box's own range of 1 to 999.
  f->Rate->setValue(std::clamp(fps, 1, 999));
  f->cbExportUseGroups->setChecked(g_aviUseFramesInfo);
  f->Audio->PrepareEncoders(encoders, mp3Available);
  if (f->ShowModal() != QDialog::Accepted) return false;
  // Integer division: 15 fps gives 7 at half rate and 3 at a quarter, and 3 fps at a quarter gives
  // 0.
  out->rate = f->rb2Frame->isChecked() ? fps / 2 : f->rb4Frame->isChecked() ? fps / 4 : fps;
  out->soundFormat = f->Audio->ExplicitFormat();
  // best is false only for the low quality radio, so the explicit format choice also sets it.
  out->best = !f->Audio->rdUseWorstFormat->isChecked();
  out->compression = f->Audio->GetSoundCompression();
  out->codecId = f->Audio->GetMP3CodecId();
  out->width = f->Width;
  out->height = f->Height;
  // Kept for the next call of this function.
  g_aviUseFramesInfo = f->cbExportUseGroups->isChecked();
  out->useFramesInfo = g_aviUseFramesInfo;
  return out->width > 0 && out->height > 0;
}

bool QtExportDialogs::FlashOptions(bool canExportFla, const std::vector<qx::sound::CodecEntry>& encoders,
                                   bool mp3Available, FlashExportChoice* out) {
  TFlashOptionsForm* f = FlashOptionsForm();
  f->cbExportToFLA->setEnabled(canExportFla);
  f->Audio->PrepareEncoders(encoders, mp3Available);
  if (f->ShowModal() != QDialog::Accepted) return false;
  out->soundFormat = f->Audio->ExplicitFormat();
  out->best = !f->Audio->rdUseWorstFormat->isChecked();
  out->compression = f->Audio->GetSoundCompression();
  out->codecId = f->Audio->GetMP3CodecId();
  out->level = f->rbCompressHigh->isChecked() ? 9 : f->rbCompressLow->isChecked() ? 3 : 6;
  // fla needs both the checked box and canExportFla.
  out->fla = f->cbExportToFLA->isChecked() && canExportFla;
  bool number = false;
  const int t = f->edtPreviewValue->text().toInt(&number);
  // Text that is not a number falls back to 1000.
  out->previewThreshold = number ? t : 1000;
  out->preview = f->cbMakePreview->isChecked();
  out->search = f->cbSerachDuplicates->isChecked();
  out->useFramesInfo = f->cbExportUseGroups->isChecked();
  return true;
}

// With no preferred handler, key frame or quality, the dialog starts on its default compressor
// with that compressor's defaults.
bool QtExportDialogs::ChooseCompressor(vfw::BitmapInfoHeader* format, vfw::COMPVARS* settings) {
  return CustomICCompressorChoose(format, settings, nullptr, nullptr, nullptr);
}

}  // namespace qx::editor
