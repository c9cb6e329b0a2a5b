// The editor's edit dialogs driven as a user drives them: typing into their
// fields, clicking their buttons, reading their messages through the
// message-box seam, and the values the document gets back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <functional>

#include "editor/dialogs/colorbox.h"
#include "editor/dialogs/editdialogs.h"
#include "editor/dialogs/gotoform.h"
#include "editor/dialogs/insertframesform.h"
#include "editor/dialogs/markerform.h"
#include "editor/dialogs/mergeframesform.h"
#include "editor/dialogs/recreateform.h"
#include "editor/dialogs/scaleform.h"
#include "editor/dialogs/spinedit.h"
#include "editor/dialogs/textpropsform.h"
#include "windows/zohtmlhelp.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using namespace qx::editor;
using qx::test::PumpUntil;

namespace {

using qx::test::WhenModal;

// Key presses with their text, as the keyboard sends them.
void Type(QWidget* w, const QString& text) {
  // Each character is sent as a press with key code 0 and the character as its text, then a
  // release, so a line edit inserts the text and runs its change handling for every keystroke.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

// A press alone, with no text, which is enough for shortcuts and editing keys such as Ctrl+A,
// Backspace and Ctrl+End.
void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
}

// Select all and type over it.
void Retype(QLineEdit* e, const QString& text) {
  // Focus comes first so the shortcut reaches this field. Ctrl+A then Backspace empties it, and
  // the new text arrives one key at a time, so the field passes through every prefix: typing
  // "1000" shows 1, 10, 100, then 1000.
  e->setFocus();
  Key(e, Qt::Key_A, Qt::ControlModifier);
  Key(e, Qt::Key_Backspace);
  Type(e, text);
}

// The help topics the dialogs open, through a help object of the program's
// kind that shows them on the calling thread.
struct HelpRecorder {
  // Installed as the application's help object on construction, so every help button clicked while
  // this object lives reports its topic here.
  HelpRecorder() : help(2) {
    help.SetHelpFile(qx::test::TestPath("QuellixHelp.chm"));
    help.SetHelpFolder("html");
    qx::windows::SetAppHelp(&help);
  }
  // Unset before Close, so no dialog reaches the help object once it is closed.
  ~HelpRecorder() {
    qx::windows::SetAppHelp(nullptr);
    help.Close();
  }
  // Records the topics it is asked to show; tests read them through ShownTopics.
  qx::windows::ZoHtmlHelp help;
};

// Runs through TEditDialogs. OK is enabled only while the marker text is non-empty. The typed text
// and Wait-for-click come back on OK, and the pause values, which the dialog never edits, pass
// through unchanged.
TEST(EditDialogs, MarkerOkFollowsTheTextAndValuesPassThrough) {
  TEditDialogs dialogs;
  TMarkerForm* f = dialogs.MarkerForm();
  EXPECT_EQ(f->windowTitle(), "Edit Marker");
  // 199 characters is the longest marker text the field accepts.
  EXPECT_EQ(f->Edit->maxLength(), 199);

  MarkerValues v;
  v.pauseX = 11;
  v.pauseY = 12;
  v.pauseValue = 13;
  v.pauseFile = "p.bmp";
  bool okAtStart = true, okAfterTyping = false, okAfterClearing = true;
  // WhenModal runs this once the dialog is up, since RunMarkerDialog blocks until the dialog
  // closes.
  WhenModal([&](QWidget*) {
    okAtStart = f->OK->isEnabled();
    Type(f->Edit, "C");
    okAfterTyping = f->OK->isEnabled();
    Key(f->Edit, Qt::Key_Backspace);
    okAfterClearing = f->OK->isEnabled();
    Type(f->Edit, "Chapter 1");
    f->WaitClick->click();
    f->OK->click();
  });
  // Returns true on OK and writes the dialog's values into v.
  ASSERT_TRUE(dialogs.RunMarkerDialog(v));
  EXPECT_FALSE(okAtStart);
  EXPECT_TRUE(okAfterTyping);
  EXPECT_FALSE(okAfterClearing);
  EXPECT_EQ(v.text, "Chapter 1");
  EXPECT_TRUE(v.waitClick);
  EXPECT_EQ(v.pauseX, 11);
  EXPECT_EQ(v.pauseY, 12);
  EXPECT_EQ(v.pauseValue, 13);
  EXPECT_EQ(v.pauseFile, "p.bmp");

  // Cancel hands nothing back.
  MarkerValues c;
  c.text = "old";
  // The field is changed to "new" before Cancel, so the unchanged c.text shows that nothing was
  // copied back.
  WhenModal([&](QWidget*) {
    Retype(f->Edit, "new");
    f->Cancel->click();
  });
  EXPECT_FALSE(dialogs.RunMarkerDialog(c));
  EXPECT_EQ(c.text, "old");
}

// The count and the interval are two views of one value at nMsPerFrame ms per frame. Typing into
// either fills the other and checks the radio button of the field typed in.
TEST(EditDialogs, InsertFramesCountFollowsFramesOrTime) {
  TInsertFramesForm f;
  f.nMsPerFrame = 40;  // 25 frames per second
  f.show();
  ASSERT_TRUE(PumpUntil([&] { return f.isVisible(); }, 30000));
  EXPECT_TRUE(f.Frames->isChecked());
  struct {
    bool interval;
    const char* typed;
    int frames;
    const char* numFrames;
    const char* intervalText;
  } cases[] = {
      {true, "1000", 25, "25", "1000"}, {true, "30", 0, "0", "30"},    {true, "79", 1, "1", "79"},
      {false, "3", 3, "3", "120"},      {false, "abc", 0, "0", "0"},   {false, "12", 12, "12", "480"},
  };
  // From interval to frames divides by 40 and truncates: 1000 gives 25, 30 gives 0, 79 gives 1.
  // From frames to interval multiplies: 3 gives 120, 12 gives 480. Text that is no number counts
  // as 0, and both fields then show 0.
  for (const auto& c : cases) {
    Retype(c.interval ? f.Interval->Editor() : f.NumFrames->Editor(), c.typed);
    EXPECT_EQ(f.nFrames, c.frames) << c.typed;
    EXPECT_EQ(f.NumFrames->Editor()->text(), c.numFrames) << c.typed;
    EXPECT_EQ(f.Interval->Editor()->text(), c.intervalText) << c.typed;
    EXPECT_EQ(f.Time->isChecked(), c.interval) << c.typed;
    EXPECT_EQ(f.Frames->isChecked(), !c.interval) << c.typed;
  }
  // Hidden, the fields are only filled: nothing is recomputed.
  f.hide();
  f.NumFrames->SetText("7");
  // nFrames keeps 12 from the last case.
  EXPECT_EQ(f.nFrames, 12);
}

// The two merge choices sit in different group boxes, as the last check proves, so Qt's automatic
// exclusivity among sibling radio buttons can't link them. Clicking one still unchecks the other.
TEST(EditDialogs, MergeChoicesAreExclusiveAcrossTheirGroupBoxes) {
  TMergeFramesForm f;
  f.show();
  EXPECT_TRUE(f.MergeAndDeleteRadio->isChecked());
  EXPECT_FALSE(f.MergeOnlyRadio->isChecked());
  f.MergeOnlyRadio->click();
  EXPECT_TRUE(f.MergeOnlyRadio->isChecked());
  EXPECT_FALSE(f.MergeAndDeleteRadio->isChecked());
  f.MergeAndDeleteRadio->click();
  EXPECT_TRUE(f.MergeAndDeleteRadio->isChecked());
  EXPECT_FALSE(f.MergeOnlyRadio->isChecked());
  EXPECT_NE(f.MergeOnlyRadio->parentWidget(), f.MergeAndDeleteRadio->parentWidget());
}

// Frame number is the default way; each radio button enables its own field and disables the other.
TEST(EditDialogs, GotoEnablesTheFieldOfTheChosenWay) {
  TGotoForm f;
  f.show();
  EXPECT_TRUE(f.FrameNum->isChecked());
  EXPECT_TRUE(f.Number->isEnabled());
  EXPECT_FALSE(f.Time->isEnabled());
  f.FrameTime->click();
  EXPECT_FALSE(f.Number->isEnabled());
  EXPECT_TRUE(f.Time->isEnabled());
  f.FrameNum->click();
  EXPECT_TRUE(f.Number->isEnabled());
  EXPECT_FALSE(f.Time->isEnabled());
}

// exec returns 1 for OK and 2 for Cancel, not QDialog's Rejected value of 0.
TEST(EditDialogs, OkAndCancelGiveModalResultsOneAndTwo) {
  TScaleForm scale;
  WhenModal([&](QWidget*) {
    Retype(scale.Percent, "150");
    scale.OK->click();
  });
  EXPECT_EQ(scale.exec(), 1);
  EXPECT_EQ(scale.Percent->text(), "150");
  TRecreateForm recreate;
  // The frame-rate spinner starts at 25 within the range 1 to 100, with the first method chosen.
  EXPECT_EQ(recreate.FrameRate->value(), 25);
  EXPECT_EQ(recreate.FrameRate->minimum(), 1);
  EXPECT_EQ(recreate.FrameRate->maximum(), 100);
  EXPECT_TRUE(recreate.Metod1->isChecked());
  WhenModal([&](QWidget*) { recreate.Cancel->click(); });
  EXPECT_EQ(recreate.exec(), 2);
}

// Help buttons open fixed topics, recorded in click order. The recreate form's topic depends on
// its current tab: Frame_rates on the first, About_Events on the advanced one.
TEST(EditDialogs, HelpButtonsOpenTheirTopics) {
  HelpRecorder rec;
  TMarkerForm marker;
  marker.HelpBtn->click();
  TRecreateForm recreate;
  recreate.HelpBtn->click();
  recreate.PageControl->setCurrentWidget(recreate.AdvancedTab);
  recreate.HelpBtn->click();
  TMergeFramesForm merge;
  merge.HelpBtn->click();
  TTextPropsForm text;
  text.HelpBtn->click();
  EXPECT_EQ(rec.help.ShownTopics(),
            (std::vector<std::string>{"Using_Markers_in_movies", "Frame_rates", "About_Events", "Merging_Frames",
                                      "The_text_box_properties_window"}));
}

// ---------------------------------------------------------------- text properties

struct PositionCase {
  // The field texts as typed into the position page; callout decides whether the callout point is
  // checked too.
  const char *left, *top, *width, *height, *cx, *cy;
  bool callout;
  const char* message;  // "" when the check passes
  // The position and size the form holds after the check, whether it passed or not.
  int wantLeft, wantTop, wantWidth, wantHeight;
};

// Runs one CheckPosition per row on a 200 × 100 movie. Widths below 14 become 14, and left or top
// below 1 become 1. A box fails when it is larger than the movie, or when left plus width passes
// the movie's width: 1 + 200 = 201 and 190 + 20 = 210 both exceed 200. A failure shows one Error
// box and keeps the typed values.
TEST(TextPropsForm, PositionCheckTable) {
  const char* kWide = "The width of the text box is larger than the movie. Enter a new value for the width.";
  const char* kHigh = "The height of the text box is larger than the movie. Enter a new value for the height.";
  const char* kPlaced =
      "You have positioned the text box so that part or all of it cannot be displayed. Reposition or resize the "
      "text box.";
  const char* kX = "The X position of callout point is outside of the movie. Enter a new X value.";
  const char* kY = "The Y position of callout point is outside of the movie. Enter a new Y value.";
  const PositionCase cases[] = {
      {"10", "10", "5", "20", "1", "1", false, "", 10, 10, 14, 20},        // width 5 is taken as 14
      {"0", "-4", "40", "40", "1", "1", false, "", 1, 1, 40, 40},          // left 0 as 1
      {"10", "10", "abc", "20", "1", "1", false, "", 10, 10, 33, 20},      // keeps the previous width
      {"1", "1", "200", "20", "1", "1", false, kPlaced, 1, 1, 200, 20},    // the movie's width at left 1
      {"1", "1", "201", "20", "1", "1", false, kWide, 1, 1, 201, 20},
      {"1", "1", "20", "101", "1", "1", false, kHigh, 1, 1, 20, 101},
      {"190", "1", "20", "20", "1", "1", false, kPlaced, 190, 1, 20, 20},
      {"1", "1", "20", "20", "201", "1", true, kX, 1, 1, 20, 20},
      {"1", "1", "20", "20", "201", "101", true, kY, 1, 1, 20, 20},   // both outside: the last message wins
      {"1", "1", "20", "20", "201", "101", false, "", 1, 1, 20, 20},  // no callout: the point is not checked
      {"1", "1", "201", "20", "1", "101", true, kY, 1, 1, 201, 20},
  };
  TTextPropsForm f;
  f.SetScreenSize(200, 100);
  for (const auto& c : cases) {
    // A fresh capture for each row, so each row's count starts at zero.
    qx::test::MessageCapture boxes;
    // Each row starts from 10,10 and 33 × 20, so a width that can't be read shows up as 33.
    f.SetPosition(10, 10);
    f.SetBoxSize(33, 20);
    f.SetCallout(c.callout);
    f.PosLeft->setText(c.left);
    f.PosTop->setText(c.top);
    f.PosWidth->setText(c.width);
    f.PosHeight->setText(c.height);
    f.CalloutX->setText(c.cx);
    f.CalloutY->setText(c.cy);
    const bool passed = f.CheckPosition();
    // Several failures still show one box: in the last row the width 201 and the callout Y 101
    // both fail, and only kY, the last check's message, appears.
    EXPECT_EQ(passed, std::string(c.message).empty()) << c.message;
    if (passed) {
      EXPECT_EQ(boxes.Count(), 0u);
    } else {
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Boxes()[0].text, c.message);
      EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
      EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
    }
    int32_t l = 0, t = 0, w = 0, h = 0;
    f.GetPosition(l, t);
    f.GetBoxSize(w, h);
    EXPECT_EQ(l, c.wantLeft) << c.left;
    EXPECT_EQ(t, c.wantTop) << c.top;
    EXPECT_EQ(w, c.wantWidth) << c.width;
    EXPECT_EQ(h, c.wantHeight) << c.height;
    // The width field is rewritten with the value actually kept, e.g. "14" after typing "5".
    EXPECT_EQ(f.PosWidth->text(), QString::number(c.wantWidth));
  }
}

// The page switch runs the position check itself: with width 500 on a 100-wide movie the tab stays
// on the advanced page and an error box appears. OK runs the same check.
TEST(TextPropsForm, LeavingThePositionPageWithBadValuesIsRefused) {
  qx::test::MessageCapture boxes;
  TTextPropsForm f;
  f.SetScreenSize(100, 100);
  f.SetPosition(10, 10);
  f.SetBoxSize(50, 50);
  f.show();
  ASSERT_TRUE(PumpUntil([&] { return f.isVisible(); }, 30000));
  f.PageControl->setCurrentWidget(f.AdvancedTab);
  Retype(f.PosWidth, "500");
  f.PageControl->setCurrentIndex(0);
  EXPECT_EQ(f.PageControl->currentWidget(), f.AdvancedTab);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text,
            "The width of the text box is larger than the movie. Enter a new value for the width.");
  // OK is refused the same way; the dialog stays open.
  f.OK->click();
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(boxes.Count(), 2u);
  // 10 + 60 = 70 fits within 100, so the switch and then OK succeed without another box.
  Retype(f.PosWidth, "60");
  f.PageControl->setCurrentIndex(1);
  EXPECT_EQ(f.PageControl->currentIndex(), 1);
  EXPECT_EQ(boxes.Count(), 2u);
  f.OK->click();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), 1);
}

// Alignment is one number: horizontal 1 left, 2 centre, 4 right, and vertical 0x10 middle, 0x20
// bottom; it also sets the memo's text alignment. Four shape buttons choose plain or rounded, with
// or without a callout. The callout point fields are enabled only for a callout.
TEST(TextPropsForm, ShapeStyleAlignmentAndDependentControls) {
  TTextPropsForm f;
  f.SetScreenSize(640, 480);
  f.nAlignment = 4 | 0x20;  // right, bottom
  f.SetRounded(true);
  f.SetCallout(true);
  f.show();
  ASSERT_TRUE(PumpUntil([&] { return f.isVisible(); }, 30000));
  // Rounded and callout together check the rounded callout button.
  EXPECT_TRUE(f.CalloutRoundBtn->isChecked());
  EXPECT_TRUE(f.CalloutPointGroup->isEnabled());
  EXPECT_EQ(f.Memo->document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

  // Image 4 of the grid: centre and middle.
  QAction* mid = f.AlignPopup->findChild<QAction*>("MidCentItem2");
  ASSERT_NE(mid, nullptr);
  // The action's data is its image index in the grid; triggering the action sets nAlignment from
  // that index.
  EXPECT_EQ(mid->data().toInt(), 4);
  mid->trigger();
  EXPECT_EQ(f.nAlignment, 2 | 0x10);
  EXPECT_EQ(f.Memo->document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // The item named top-centre carries image 3: left and middle.
  f.AlignPopup->findChild<QAction*>("TopCentItem2")->trigger();
  EXPECT_EQ(f.nAlignment, 1 | 0x10);

  f.TextPlainBtn->click();
  EXPECT_FALSE(f.IsCallout());
  EXPECT_FALSE(f.IsRounded());
  EXPECT_FALSE(f.CalloutPointGroup->isEnabled());
  EXPECT_FALSE(f.CalloutX->isEnabled());
  f.CalloutPlainBtn->click();
  EXPECT_TRUE(f.IsCallout());
  EXPECT_FALSE(f.IsRounded());
  f.TextRoundBtn->click();
  EXPECT_FALSE(f.IsCallout());
  EXPECT_TRUE(f.IsRounded());

  // Style bits: 1 bold, 4 underline. Each button toggles its bit and the memo's font.
  f.Bold->click();
  f.Underline->click();
  EXPECT_EQ(f.nStyle, 1 | 4);
  EXPECT_TRUE(f.Memo->font().bold());
  EXPECT_TRUE(f.Memo->font().underline());
  f.Bold->click();
  EXPECT_EQ(f.nStyle, 4);
  EXPECT_FALSE(f.Memo->font().bold());

  // Checking Wait-for-click disables Time and its label and enables the pause setup.
  f.WaitClick->click();
  EXPECT_FALSE(f.Time->isEnabled());
  EXPECT_FALSE(f.Label15->isEnabled());
  EXPECT_TRUE(f.PauseSetup->isEnabled());
  // SolidBox starts checked, so this click clears it and disables both background colour controls.
  f.SolidBox->click();
  EXPECT_FALSE(f.BackColor->isEnabled());
  EXPECT_FALSE(f.CustBackColor->isEnabled());
  // The same for the border: once cleared, its width and colour controls are disabled.
  f.DrawBorder->click();
  EXPECT_FALSE(f.BorderWidth->isEnabled());
  EXPECT_FALSE(f.BorderColor->isEnabled());
  EXPECT_FALSE(f.PauseSetup->isVisible());
  EXPECT_FALSE(f.Shadow->isVisible());

  // Custom colours come from the colour dialog.
  auto saved = TTextPropsForm::ColorDialog;
  uint32_t offered = 0;
  TTextPropsForm::ColorDialog = [&](uint32_t start, uint32_t* chosen) {
    offered = start;
    *chosen = 0x123456;
    return true;
  };
  // The border is drawn again so its custom colour button works; the dialog is offered the current
  // border colour, 0xFF0000.
  f.DrawBorder->click();
  f.CustBorderColor->click();
  TTextPropsForm::ColorDialog = saved;
  EXPECT_EQ(offered, 0xFF0000u);
  EXPECT_EQ(f.BorderColor->Color(), 0x123456u);
}

// Runs through RunTextDialog. Edited values come back as typed, while untouched ones (pause
// values, shadow, top, width) come back unchanged.
TEST(TextPropsForm, ValuesComeBackAsTypedAndHiddenOnesUnchanged) {
  TEditDialogs dialogs;
  TextBoxValues v;
  v.caption = "Edit Text (id:3)";
  v.text = "two\r\nlines";
  v.screenWidth = 640;
  v.screenHeight = 480;
  v.left = 20;
  v.top = 30;
  v.width = 100;
  v.height = 50;
  v.pauseX = 5;
  v.pauseY = 6;
  v.pauseValue = 7;
  v.pauseFile = "button.bmp";
  v.shadow = true;
  v.style = 8;  // strike-out, no button of its own
  v.fontSize = "12";
  v.time = "2.5";
  TTextPropsForm* f = dialogs.TextPropsForm();
  QString title;
  QString memo;
  WhenModal([&](QWidget*) {
    title = f->windowTitle();
    // The memo shows CRLF line ends as plain newlines; they come back as CRLF, with the typed "!"
    // at the end.
    memo = f->Memo->toPlainText();
    f->Memo->setFocus();
    // Ctrl+End puts the cursor after the last character, so the "!" is appended.
    Key(f->Memo, Qt::Key_End, Qt::ControlModifier);
    Type(f->Memo, "!");
    f->Italic->click();
    Retype(f->Time->Editor(), "abc");
    Retype(f->BorderWidth, "4");
    f->FontSize->setCurrentText("14");
    f->PageControl->setCurrentWidget(f->AdvancedTab);
    // The position check on OK raises left 0 to 1.
    Retype(f->PosLeft, "0");
    f->OK->click();
  });
  ASSERT_TRUE(dialogs.RunTextDialog(v));
  EXPECT_EQ(title, "Edit Text (id:3)");
  EXPECT_EQ(memo, "two\nlines");
  EXPECT_EQ(v.text, "two\r\nlines!");
  // Italic adds 2 to strike-out's bit 8, which the form has no button for.
  EXPECT_EQ(v.style, 8 | 2);
  EXPECT_EQ(v.time, "abc");  // the document reads it as 1 s
  EXPECT_EQ(v.borderWidth, "4");
  EXPECT_EQ(v.fontSize, "14");
  EXPECT_EQ(v.left, 1);
  EXPECT_EQ(v.top, 30);
  EXPECT_EQ(v.width, 100);
  EXPECT_EQ(v.pauseX, 5);
  EXPECT_EQ(v.pauseY, 6);
  EXPECT_EQ(v.pauseValue, 7);
  EXPECT_EQ(v.pauseFile, "button.bmp");
  EXPECT_TRUE(v.shadow);

  // Cancel: nothing comes back.
  TextBoxValues c = v;
  // Cancel leaves c as it was copied from v, so its border width stays "4" although "9" was typed.
  WhenModal([&](QWidget*) {
    Retype(f->BorderWidth, "9");
    f->Cancel->click();
  });
  EXPECT_FALSE(dialogs.RunTextDialog(c));
  EXPECT_EQ(c.borderWidth, "4");
}

// Every dialog paints at its size; with QX_SHOT_DIR set each one is saved
// there as a picture to look at.
TEST(EditDialogs, EveryDialogPaints) {
  // Each dialog is grabbed at its natural size and its pixel size compared, so a layout change
  // shows up as a size difference.
  TMarkerForm marker;
  marker.Edit->setText("Introduction");
  TRecreateForm recreate;
  TInsertFramesForm insert;
  TMergeFramesForm merge;
  TScaleForm scale;
  scale.Percent->setText("100");
  TGotoForm go;
  TTextPropsForm text;
  text.Memo->setPlainText("Simple Text");
  text.SetScreenSize(640, 480);
  struct {
    QDialog* d;
    const char* name;
    int w, h;
  } all[] = {{&marker, "marker", 355, 134}, {&recreate, "recreate", 427, 173}, {&insert, "insertframes", 224, 144},
             {&merge, "mergeframes", 389, 317}, {&scale, "scale", 181, 101},   {&go, "goto", 251, 134},
             {&text, "textprops", 455, 283}};
  const char* dir = std::getenv("QX_SHOT_DIR");
  for (auto& a : all) {
    a.d->show();
    ASSERT_TRUE(PumpUntil([&] { return a.d->isVisible(); }, 30000));
    QImage img = a.d->grab().toImage();
    EXPECT_EQ(img.width(), a.w) << a.name;
    EXPECT_EQ(img.height(), a.h) << a.name;
    if (dir) img.save(QString(dir) + "/" + a.name + ".png");
    if (a.d == &text) {
      // Switching pages runs the position check, so a page that refused to open would fail the
      // index check here.
      for (int page = 1; page < text.PageControl->count(); ++page) {
        text.PageControl->setCurrentIndex(page);
        EXPECT_EQ(text.PageControl->currentIndex(), page);
        if (dir) text.grab().toImage().save(QString(dir) + "/textprops" + QString::number(page) + ".png");
      }
    }
    a.d->hide();
  }
}

}  // namespace
