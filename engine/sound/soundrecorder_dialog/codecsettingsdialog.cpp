/*
 * A Qt dialog that shows one encoder's constant bit rates plus "Automatic" (stored as 0), with the
 * stored setting selected. OK stores the chosen value. InstallCodecSettingsDialog registers a
 * handler with the recorder that runs the dialog modally.
 */
#include "engine/sound/soundrecorder_dialog/codecsettingsdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "diagnostics/log.h"
#include "engine/sound/soundconvert.h"
#include "engine/sound/soundrecorder.h"

namespace qx::sound {

TCodecSettingsDialog::TCodecSettingsDialog(QWidget* owner, int codecId, const std::string& caption)
    : QDialog(owner), codecId_(codecId) {
  setObjectName("TCodecSettingsDialog");
  setWindowTitle(QString::fromStdString(caption));
  move(0, 0);
  bitrate_ = new QComboBox(this);
  bitrate_->setObjectName("BitrateCombo");
  bitrate_->addItem("Automatic", 0u);
  for (uint32_t k : EncoderBitrates(codecId)) bitrate_->addItem(QString("%1 kbit/s").arg(k), k);
  int at = bitrate_->findData(EncoderBitrateSetting(codecId));
  // A stored value that is not in the list falls back to Automatic.
  bitrate_->setCurrentIndex(at < 0 ? 0 : at);
  auto* form = new QFormLayout;
  form->addRow("Constant bit rate:", bitrate_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void TCodecSettingsDialog::accept() {
  if (!SetEncoderBitrateSetting(codecId_, bitrate_->currentData().toUInt()))
    LogError("%s cannot store the bit rate of codec %d", QX_FUNC, codecId_);
  QDialog::accept();
}

void InstallCodecSettingsDialog() {
  // The handler returns true once the dialog has been shown, whether it was accepted or cancelled.
  TSoundRecorder::SetCodecPagesHandler([](void* owner, int codecId, const std::string& caption) {
    TCodecSettingsDialog d(static_cast<QWidget*>(owner), codecId, caption);
    d.exec();
    return true;
  });
}

}  // namespace qx::sound
