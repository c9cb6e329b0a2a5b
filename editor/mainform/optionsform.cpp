/*
 * Builds the Image Cache Options dialog in fixed pixel positions: three radio buttons for an
 * out-of-date cache, an auto-create check box and a Create Cache button in one group box, then OK,
 * Cancel and Help. The caller sets the controls before exec and reads them after it. Create Cache
 * runs the OnCreateCache callback while the dialog stays open, and each showing centres the dialog
 * on the main window.
 */
#include "editor/mainform/optionsform.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>

#include "editor/dialogs/dialogutil.h"

namespace qx::editor {

TOptionsForm::TOptionsForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "OptionsForm", "Image Cache Options", 329, 207, "Tahoma");
  GroupBox1 = new QGroupBox("Image Cache Creation ", this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 8, 313, 153);
  // The radio buttons share GroupBox1 as their parent, so Qt keeps them mutually exclusive.
  auto radio = [this](const char* name, const char* text, int y) {
    auto* r = new QRadioButton(text, GroupBox1);
    r->setObjectName(name);
    r->setGeometry(12, y, 290, 17);
    return r;
  };
  CachePrompt = radio("CachePrompt", "Prompt when cache is out-of-date", 20);
  CacheAuto = radio("CacheAuto", "Don't prompt, auto-recreate out-of-date cache", 42);
  CacheNothing = radio("CacheNothing", "Don't prompt, don't auto-recreate out-of-date cache", 64);
  AutoCache = new QCheckBox("Auto-create image cache after loading new movie", GroupBox1);
  AutoCache->setObjectName("AutoCache");
  AutoCache->setGeometry(12, 92, 290, 17);
  CreateCacheBtn = new QPushButton("Create Cache...", GroupBox1);
  CreateCacheBtn->setObjectName("CreateCacheBtn");
  CreateCacheBtn->setGeometry(12, 118, 105, 25);
  // Without auto-default, Enter pressed while this button has focus does not start a cache build.
  CreateCacheBtn->setAutoDefault(false);
  connect(CreateCacheBtn, &QPushButton::clicked, this, [this] { CreateCacheBtnClick(); });
  OK = MakeOkButton(this, 8, 172);
  Cancel = MakeCancelButton(this, 90, 172);
  HelpBtn = MakeButton(this, "HelpBtn", "Help", 172, 172);
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
}

void TOptionsForm::CreateCacheBtnClick() {
  // With no callback set, the button only brings the dialog back to the front.
  if (OnCreateCache) OnCreateCache();
  // The progress window of the build took the front: this window comes back.
  raise();
  activateWindow();
}

void TOptionsForm::HelpBtnClick() { ShowHelpTopic("Using_the_image_cache"); }

void TOptionsForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centring runs after the base showEvent on every showing, since the dialog is made once and
  // reused.
  CentreOnMainWindow(this);
}

}  // namespace qx::editor
