// Which menu items and tool buttons the main window offers in each state:
// no movie, a movie stopped, a movie playing. The rules are the table in
// enablerules.cpp; commands end by applying its groups instead of switching
// items one by one.
#include <QAction>
#include <QStyle>

#include "editor/mainform/mainform.h"

namespace qx::editor {

EnableState TMainForm::CurrentEnableState() const {
  EnableState s;
  s.phase = nTotalFrames <= 0 ? MoviePhase::kNone : fPlay ? MoviePhase::kPlaying : MoviePhase::kStopped;
  s.open = s.phase != MoviePhase::kNone;
  s.editMode = Mode != kPlayerMode;
  s.soundCapture = fSoundCapture;
  s.scale = Scale;
  s.currentFrame = nCurrentFrame;
  s.totalFrames = nTotalFrames;
  s.selFirst = nSelFirst;
  s.selLast = nSelLast;
  return s;
}

void TMainForm::ApplyEnableRules(const EnableState& s, unsigned groups) {
  for (const auto& [name, on] : ItemStates(s, groups)) SetItemEnabled(Item(name.c_str()), on);
}

void TMainForm::EnableMainMenu(bool hasMovie, bool noMovie, bool playing) {
  menuPhase_ = playing ? MoviePhase::kPlaying : hasMovie ? MoviePhase::kStopped : MoviePhase::kNone;
  EnableState s = CurrentEnableState();
  s.phase = menuPhase_;
  ApplyEnableRules(s, kMenuGroup | kZoomGroup);
  if (noMovie) EnableDocumentItems(false);
  EnableEditButtons();
  EnablePlayerButtons(hasMovie);
}

void TMainForm::EnableDocumentItems(bool on) {
  EnableState s = CurrentEnableState();
  s.open = on;
  ApplyEnableRules(s, kDocumentGroup);
}

void TMainForm::EnablePlayerButtons(bool stopped) {
  EnableState s = CurrentEnableState();
  s.phase = menuPhase_;  // as the Movie menu shows it
  s.stopOffered = !stopped;
  ApplyEnableRules(s, kPlayerGroup);
  if (menuPhase_ == MoviePhase::kNone) return;  // the play button keeps its face until a movie is on the menu
  QAction* play = Item("PlayBtn");
  playBtnPauses_ = !(fPaused || Item("Play1")->isEnabled());
  play->setIcon(StyleIcon(playBtnPauses_ ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  play->setToolTip(playBtnPauses_ ? "Pause" : "Play");
}

void TMainForm::EnableEditButtons() {
  static const std::pair<const char*, const char*> kFollow[] = {
      {"MergeFramesBtn", "CombineFrames1"}, {"DeleteFramesBtn", "DeleteFrames1"}, {"DeleteTextBtn", "RemoveText1"},
      {"SplitFrameBtn", "SplitFrame1"},     {"InsertFrameBtn", "InsertFrame1"},   {"DeleteSoundBtn", "DeleteSound1"},
      {"SoundTracksBtn", "SoundTracks1"}};
  if (!Item("Edit1")->isEnabled()) {
    for (const auto& [btn, item] : kFollow) Item(btn)->setEnabled(false);
    Item("AddTextBtn")->setEnabled(false);
    Item("AddSoundBtn")->setEnabled(false);
    return;
  }
  for (const auto& [btn, item] : kFollow) SetItemEnabled(Item(btn), Item(item)->isEnabled());
  // The add buttons turn into edit buttons when the frame has what they add.
  auto addOrEdit = [this](const char* btn, const char* add, const char* edit, const char* addHint,
                          const char* editHint) {
    QAction* b = Item(btn);
    const bool canAdd = Item(add)->isEnabled(), canEdit = Item(edit)->isEnabled();
    if (canAdd && !canEdit) {
      b->setText("Add");
      b->setToolTip(addHint);
      b->setData(QString(add));
    } else if (canEdit && !canAdd) {
      b->setText("Edit");
      b->setToolTip(editHint);
      b->setData(QString(edit));
    }
    // Enabled whenever the command it runs exists.
    const QString target = b->data().toString();
    b->setProperty("qxHasHandler", true);
    SetItemEnabled(b, !target.isEmpty() && HasHandler(Item(target.toLatin1().constData())));
  };
  addOrEdit("AddTextBtn", "InsertText1", "EditText1", "Add Text Box", "Edit Text Box");
  addOrEdit("AddSoundBtn", "InsertSound1", "EditSound1", "Add Sound", "Edit Sound");
}

void TMainForm::SetToolbarEditMode() {
  SetItemEnabled(Item("EditToolbarVis"), Mode == kEditMode);
  SetItemEnabled(Item("ClippingToolbarVis"), Mode == kEditMode);
  SetToolbarVisibility();
}

}  // namespace qx::editor
