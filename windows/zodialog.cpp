/*
 * Builds a fixed-size Yes/No question dialog with a question icon, read-only text and a "Don't ask
 * again" box. ShowZoDialog creates the single instance on first use, parented to the main window,
 * then fills in the caption, text and check box, runs it modally and maps the exec result to an
 * Answer. Each button ends the dialog through done with its Answer value, and Escape is routed to
 * No. Any other ending is reported as Cancel.
 */
#include "windows/zodialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include "windows/appwindow.h"

namespace qx::windows {
namespace {
// A QPointer becomes null if the owning main window deletes the dialog; ZoDialog then returns null
// and the next ShowZoDialog creates a new one.
QPointer<TZoDialog> g_dialog;
}

TZoDialog* ZoDialog() { return g_dialog.data(); }

TZoDialog::TZoDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("ZoDialog");
  setWindowTitle("Dialog");
  setFixedSize(337, 145);
  QFont f("MS Sans Serif");
  f.setPixelSize(11);
  setFont(f);

  Image = new QLabel(this);
  Image->setObjectName("Image");
  Image->setGeometry(12, 12, 32, 32);
  Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));

  mmText = new QPlainTextEdit(this);
  mmText->setObjectName("mmText");
  mmText->setGeometry(56, 12, 269, 64);
  mmText->setReadOnly(true);
  mmText->setFrameShape(QFrame::NoFrame);
  mmText->setFocusPolicy(Qt::NoFocus);
  QPalette pal = mmText->palette();
  // The text area's background takes the button colour, so it blends into the dialog face.
  pal.setColor(QPalette::Base, palette().color(QPalette::Button));
  mmText->setPalette(pal);

  cbxDontShowAgain = new QCheckBox("Don't ask again", this);
  cbxDontShowAgain->setObjectName("cbxDontShowAgain");
  cbxDontShowAgain->setGeometry(56, 84, 200, 17);

  btnYes = new QPushButton("Yes", this);
  btnYes->setObjectName("btnYes");
  btnYes->setGeometry(166, 110, 75, 25);
  btnYes->setDefault(true);
  // exec returns the value passed to done, which ShowZoDialog maps back to an Answer.
  connect(btnYes, &QPushButton::clicked, this, [this] { done(static_cast<int>(qx::ui::Answer::Yes)); });

  btnNo = new QPushButton("No", this);
  btnNo->setObjectName("btnNo");
  btnNo->setGeometry(250, 110, 75, 25);
  connect(btnNo, &QPushButton::clicked, this, [this] { done(static_cast<int>(qx::ui::Answer::No)); });
}

void TZoDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QWidget* main = AppMainWindow(); main && main->isVisible()) {
    // Centred over the main window only while it is visible; otherwise Qt's own placement stays.
    Point p = CentreOver(main, frameGeometry().width(), frameGeometry().height());
    move(p.x, p.y);
  }
  // The instance is reused, so focus is put back on Yes at every showing.
  btnYes->setFocus();
}

void TZoDialog::keyPressEvent(QKeyEvent* e) {
  // No is the cancel button: Escape answers No; only closing the window
  // some other way gives Cancel.
  if (e->key() == Qt::Key_Escape) {
    // click emits clicked, which runs done with No.
    btnNo->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

qx::ui::Answer ShowZoDialog(const std::string& caption, const std::string& text, bool* dontAsk) {
  if (!g_dialog) {
    g_dialog = new TZoDialog(AppMainWindow());
    // Kept for the run; without an owner it goes with the application.
    qAddPostRoutine([] { delete g_dialog.data(); });
  }
  TZoDialog* d = g_dialog;
  d->setWindowTitle(QString::fromStdString(caption));
  d->mmText->setPlainText(QString::fromStdString(text));
  // A null dontAsk starts the box unchecked, and nothing is written back.
  d->cbxDontShowAgain->setChecked(dontAsk && *dontAsk);
  int r = d->exec();
  // The box is written back whatever the answer, Cancel included.
  if (dontAsk) *dontAsk = d->cbxDontShowAgain->isChecked();
  // Any result other than the two answer values is reported as Cancel.
  if (r == static_cast<int>(qx::ui::Answer::Yes) || r == static_cast<int>(qx::ui::Answer::No))
    return static_cast<qx::ui::Answer>(r);
  return qx::ui::Answer::Cancel;
}

}  // namespace qx::windows
