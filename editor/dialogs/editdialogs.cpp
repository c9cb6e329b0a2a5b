/*
 * Runs the marker and text-box dialogs for the document by copying a value record into a form,
 * running it modally and copying the edits back. Each form is built on first request and reused
 * afterwards, so whatever a field holds from an earlier run stays unless a Fill step overwrites
 * it. Marker pause values are copied back whatever the result, while text-box values change only
 * on OK. Record text uses CR LF line breaks and the memo LF, converted on the way in and out.
 */
#include "editor/dialogs/editdialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include "editor/dialogs/colorbox.h"
#include "editor/dialogs/dialogutil.h"
#include "editor/dialogs/markerform.h"
#include "editor/dialogs/spinedit.h"
#include "editor/dialogs/textpropsform.h"
#include "platform/gdi/qt_image.h"

namespace qx::editor {

namespace {
// Record texts break lines with CR LF, the memo with LF.
QString FromRecordText(const std::string& s) {
  QString t = QString::fromStdString(s);
  t.replace("\r\n", "\n");
  return t;
}
std::string ToRecordText(const QString& s) {
  QString t = s;
  // Collapsing CR LF first keeps an existing pair from doubling: "a\r\nb" becomes "a\nb" and then
  // "a\r\nb", not "a\r\r\nb".
  t.replace("\r\n", "\n");
  t.replace("\n", "\r\n");
  return t.toStdString();
}
}  // namespace

TEditDialogs::TEditDialogs(QWidget* parent) : parent_(parent) {}
TEditDialogs::~TEditDialogs() = default;

TMarkerForm* TEditDialogs::MarkerForm() {
  // Built on first use with the host's parent and kept until the host is destroyed.
  if (!marker_) marker_ = std::make_unique<TMarkerForm>(parent_);
  return marker_.get();
}

TTextPropsForm* TEditDialogs::TextPropsForm() {
  if (!text_) text_ = std::make_unique<TTextPropsForm>(parent_);
  return text_.get();
}

bool TEditDialogs::RunMarkerDialog(MarkerValues& v) {
  TMarkerForm* f = MarkerForm();
  f->Edit->setText(QString::fromStdString(v.text));
  f->WaitClick->setChecked(v.waitClick);
  f->nPauseX = v.pauseX;
  f->nPauseY = v.pauseY;
  f->nPauseValue = v.pauseValue;
  f->PauseFile = v.pauseFile;
  // Sets OK's enabled state from the text just loaded, before the dialog opens.
  f->EditChange();
  const bool ok = f->exec() == kModalOk;
  if (ok) {
    v.text = f->Edit->text().toStdString();
    v.waitClick = f->WaitClick->isChecked();
  }
  // The pause values are copied back even on Cancel, since the form only passes them through.
  v.pauseX = f->nPauseX;
  v.pauseY = f->nPauseY;
  v.pauseValue = f->nPauseValue;
  v.pauseFile = f->PauseFile;
  return ok;
}

void TEditDialogs::FillTextForm(TTextPropsForm& f, const TextBoxValues& v) {
  f.setWindowTitle(QString::fromStdString(v.caption));
  f.Memo->setPlainText(FromRecordText(v.text));
  f.SetPosition(v.left, v.top);
  f.SetBoxSize(v.width, v.height);
  f.SetCalloutPoint(v.tipX, v.tipY);
  f.SetScreenSize(v.screenWidth, v.screenHeight);
  f.SetCallout(v.callout);
  f.SetRounded(v.rounded);
  f.FontColor->SetColor(v.fontColour);
  f.BackColor->SetColor(v.backColour);
  f.BorderColor->SetColor(v.borderColour);
  f.SolidBox->setChecked(v.solid);
  f.DrawBorder->setChecked(v.border);
  f.BorderWidth->setText(QString::fromStdString(v.borderWidth));
  f.FontSize->setCurrentText(QString::fromStdString(v.fontSize));
  {
    // Blocks the font box's signals while both calls run; setEditText then shows the stored name
    // even when the family found for it differs.
    QSignalBlocker block(f.FontName);
    f.FontName->setCurrentFont(QFont(gdi::FontFamilyFor(v.fontName)));
    f.FontName->setEditText(QString::fromStdString(v.fontName));
  }
  f.nStyle = v.style;
  f.nAlignment = v.alignment;
  // A font size that is not a whole number falls back to 8 for the memo's preview font.
  QFont font = gdi::MakeFont(v.fontName, IntFromText(QString::fromStdString(v.fontSize), 8), v.style);
  f.Memo->setFont(font);
  f.FontColorChange();
  f.Margin->SetText(QString::fromStdString(v.margin));
  f.WaitClick->setChecked(v.waitClick);
  f.Time->SetText(QString::fromStdString(v.time));
  f.nPauseX = v.pauseX;
  f.nPauseY = v.pauseY;
  f.nPauseValue = v.pauseValue;
  f.PauseFile = v.pauseFile;
  f.Shadow->setChecked(v.shadow);
}

void TEditDialogs::ReadTextForm(const TTextPropsForm& f, TextBoxValues& v) {
  v.text = ToRecordText(f.Memo->toPlainText());
  f.GetPosition(v.left, v.top);
  f.GetBoxSize(v.width, v.height);
  f.GetCalloutPoint(v.tipX, v.tipY);
  v.callout = f.IsCallout();
  v.rounded = f.IsRounded();
  v.fontColour = f.FontColor->Color();
  v.backColour = f.BackColor->Color();
  v.borderColour = f.BorderColor->Color();
  v.solid = f.SolidBox->isChecked();
  v.border = f.DrawBorder->isChecked();
  v.borderWidth = f.BorderWidth->text().toStdString();
  v.fontSize = f.FontSize->currentText().toStdString();
  v.fontName = f.FontName->currentText().toStdString();
  v.style = f.nStyle;
  v.alignment = f.nAlignment;
  // Margin and time are read from the spin edits' line editors, so any typed text is kept as it
  // stands.
  v.margin = f.Margin->Editor()->text().toStdString();
  v.waitClick = f.WaitClick->isChecked();
  v.time = f.Time->Editor()->text().toStdString();
  v.pauseX = f.nPauseX;
  v.pauseY = f.nPauseY;
  v.pauseValue = f.nPauseValue;
  v.pauseFile = f.PauseFile;
  v.shadow = f.Shadow->isChecked();
}

bool TEditDialogs::RunTextDialog(TextBoxValues& v) {
  TTextPropsForm* f = TextPropsForm();
  FillTextForm(*f, v);
  // On Cancel the values are left exactly as the caller passed them.
  if (f->exec() != kModalOk) return false;
  ReadTextForm(*f, v);
  return true;
}

}  // namespace qx::editor
