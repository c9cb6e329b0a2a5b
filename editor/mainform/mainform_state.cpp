// Which menu items and tool buttons the main window offers in each state:
// no movie, a movie stopped, a movie playing. Commands end by calling these
// instead of switching items one by one.
#include <QAction>
#include <QStyle>
#include <QToolBar>
#include <cstdio>

#include "editor/mainform/mainform.h"

namespace qx::editor {

void TMainForm::EnableMainMenu(bool hasMovie, bool noMovie, bool playing) {
  auto set = [this](std::initializer_list<const char*> names, bool on) {
    for (const char* n : names) SetItemEnabled(Item(n), on);
  };
  set({"File1", "Recorder1", "Help1"}, !playing);
  set({"Edit1", "Clipping1", "Marker1", "Tools1", "MovieSize1", "FullScreen1", "GotoFrame1"}, hasMovie);
  set({"Movie1"}, hasMovie || playing);
  SetItemEnabled(Item("ZoomOut11"), hasMovie && Scale > 0.25f);
  SetItemEnabled(Item("ZoomIn11"), hasMovie && Scale < 1.0f);
  set({"S10011", "SFit11", "FullScreen11", "Play11", "Loop11", "Rewind11", "Forward11", "Back11", "About11"}, hasMovie);
  set({"Play1", "Home1", "End1", "Prev1", "Next1", "PrevMarker1", "NextMarker1", "PrevMouse1", "NextMouse1",
       "AutoRestart1", "Pause1"},
      hasMovie);
  set({"Rerecordmainsoundtrack1", "Recordnewsoundtrack1"}, hasMovie && fSoundCapture);
  set({"Stop1", "Resume1", "Stop11"}, playing);
  if (noMovie) EnableDocumentItems(false);
  set({"NormaliseBtn"}, hasMovie);
  EnableEditButtons();
  EnablePlayerButtons(hasMovie);
  EnableFileButtons(hasMovie, hasMovie || noMovie);
  EnableClippingButtons(hasMovie);
}

void TMainForm::EnableDocumentItems(bool on) {
  // Everything here works on the open movie; the menus' own state comes on
  // top (a disabled menu's items still answer their short-cuts).
  static const char* const kItems[] = {
      "Save1", "SaveAs1", "Compact1", "Close1", "Properties1", "SetFrameRate1", "ExportasAVI1", "ExportasFlashswf1",
      "SaveFileBtn", "SaveCompactBtn", "AVIExportBtn", "FlashExportBtn",
      "InsertFrame1", "InsertFrame2", "InsertFrameBtn", "SplitFrame1", "SplitFrame2", "SplitFrameBtn",
      "DeleteFrames1", "DeleteFrame2", "DeleteFramesBtn", "CombineFrames1", "CombineFrames2", "MergeFramesBtn",
      "InsertText1", "AddPauseBox1", "EditText1", "RemoveText1", "DeleteTextBtn", "AddTextBtn", "Text2", "RemoveText2",
      "Insert2", "Edit2", "Delete2", "Add1",
      "InsertSound1", "EditSound1", "DeleteSound1", "DeleteSoundBtn", "AddSoundBtn", "Sound2", "DeleteSound2",
      "SoundTracks1", "SoundTracksBtn", "Rerecordmainsoundtrack1", "Recordnewsoundtrack1",
      "PausePosition1", "PauseGraphics1", "DefaultPauseGraphics1",
      "SetClippingRectangle1", "SetClippingBtn", "PlayClippedItem", "PlayClippedBtn", "MakeClippingPermanent1",
      "SearchforText1", "GotoFrame1", "AnalyseMovie1"};
  for (const char* n : kItems)
    if (QAction* a = Item(n)) SetItemEnabled(a, on);
  for (int k = 1; k <= 10; ++k) {
    char n[16];
    std::snprintf(n, sizeof n, "Marker%02d", k);
    SetItemEnabled(Item(n), on);
    std::snprintf(n, sizeof n, "DelMarker%02d", k);
    SetItemEnabled(Item(n), on);
  }
  if (!on) return;
  // What the frame and the selection decide is set again by them.
  const bool range = nSelFirst < nSelLast;  // none yet after a reset
  for (const char* n : {"CombineFrames1", "CombineFrames2", "MergeFramesBtn"}) SetItemEnabled(Item(n), range);
  for (const char* n : {"InsertFrame1", "SplitFrame1"}) SetItemEnabled(Item(n), !range);
  for (const char* n : {"Rerecordmainsoundtrack1", "Recordnewsoundtrack1"}) SetItemEnabled(Item(n), fSoundCapture);
  SetItemEnabled(Item("Add1"), Mode != kPlayerMode);
}

void TMainForm::EnablePlayerButtons(bool stopped) {
  static const char* const kButtons[] = {"StartBtn", "PrevClickBtn", "PrevFrameBtn", "StopBtn",
                                         "PlayBtn",  "NextFrameBtn", "NextClickBtn", "EndBtn"};
  if (!Item("Movie1")->isEnabled()) {
    for (const char* n : kButtons) Item(n)->setEnabled(false);
    return;
  }
  const bool notLast = nTotalFrames != nCurrentFrame + 1;
  const bool notFirst = nCurrentFrame != 0;
  const bool playItem = Item("Play1")->isEnabled();
  SetItemEnabled(Item("PlayBtn"), notLast);
  for (const char* n : {"EndBtn", "NextFrameBtn", "NextClickBtn"}) SetItemEnabled(Item(n), playItem && notLast);
  for (const char* n : {"StartBtn", "PrevFrameBtn", "PrevClickBtn"}) SetItemEnabled(Item(n), playItem && notFirst);
  SetItemEnabled(Item("StopBtn"), !stopped);
  QAction* play = Item("PlayBtn");
  playBtnPauses_ = !(fPaused || playItem);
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

void TMainForm::EnableFileButtons(bool document, bool openAllowed) {
  SetItemEnabled(Item("OpenFileBtn"), openAllowed);
  for (const char* n : {"SaveFileBtn", "SaveCompactBtn", "FlashExportBtn", "AVIExportBtn"})
    SetItemEnabled(Item(n), document);
}

void TMainForm::EnableClippingButtons(bool on) {
  SetItemEnabled(Item("SetClippingBtn"), on);
  SetItemEnabled(Item("PlayClippedBtn"), on);
}

void TMainForm::SetToolbarEditMode() {
  SetItemEnabled(Item("EditToolbarVis"), Mode == kEditMode);
  SetItemEnabled(Item("ClippingToolbarVis"), Mode == kEditMode);
  SetToolbarVisibility();
}

}  // namespace qx::editor
