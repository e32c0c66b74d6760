// The six dialogs: their controls, initial values, validation and results.
#include "app/shell/customtexts.h"
#include "app/shell/dialogs.h"

#include "guitesting.h"
#include "common/tempfolder.h"

#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

// Control finds the button by its control number, so both helpers need the dialog to carry IDOK
// and IDCANCEL as its buttons' controlId.
void ClickOK(QDialog* dialog) { Control<QPushButton>(dialog, IDOK)->click(); }
void ClickCancel(QDialog* dialog) { Control<QPushButton>(dialog, IDCANCEL)->click(); }

}  // namespace

// The start label reads noon, so offsets count from 12:00:00: 12:30 gives 1800 and 13:01:01 gives
// 3661. 99:99 is accepted and gives 356400 + 5940 - 43200 = 319140. Inputs of four, zero and seven
// characters fail on length, and wrong separators or letters fail on format.
TEST(GoToTimeDialog, ValidatesTheInputAndStaysOpenOnErrors) {
  struct Case {
    const char* input;
    const char* box;  // null: accepted
    int32_t offset;
  } cases[] = {
      {"12:30", nullptr, 1800},
      {"12:00", nullptr, 0},
      {"12:00:45", nullptr, 45},
      {"13:01:01", nullptr, 3661},
      {"99:99", nullptr, 99 * 3600 + 99 * 60 - 12 * 3600},
      {"11:59", "Time before beginning", 0},
      {"11:59:59", "Time before beginning", 0},
      {"1:30", "Invalid length of input", 0},
      {"", "Invalid length of input", 0},
      {"12:30:0", "Invalid length of input", 0},
      {"12-30", "Invalid input format", 0},
      {"ab:cd", "Invalid input format", 0},
      {"12:30-00", "Invalid input format", 0},
  };
  for (const Case& c : cases) {
    // One recorder per case hooks only that case's boxes and unhooks them when it goes out of
    // scope.
    CMessageBoxRecorder boxes;
    // Label 1168 shows the start text; edit 1121 takes the time.
    CFindPlaybackTimeDlg dialog(u"2026/03/15 12:00:00", nullptr);
    dialog.show();
    EXPECT_EQ(Control<QLabel>(&dialog, 1168)->text(), "2026/03/15 12:00:00");
    Control<QLineEdit>(&dialog, 1121)->setText(QString::fromUtf8(c.input));
    ClickOK(&dialog);
    // On an error exactly one box appears with caption "Go to time", and the dialog stays open
    // with result 0 so the input can be corrected.
    if (c.box) {
      ASSERT_EQ(boxes.Boxes().size(), 1u) << c.input;
      EXPECT_EQ(boxes.Last(), std::make_pair(std::string(c.box), std::string("Go to time"))) << c.input;
      EXPECT_TRUE(dialog.isVisible()) << c.input;
      EXPECT_EQ(dialog.result(), 0) << c.input;
    } else {
      EXPECT_TRUE(boxes.Boxes().empty()) << c.input << ": " << boxes.Last().first;
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.input;
      EXPECT_EQ(dialog.OffsetSeconds(), c.offset) << c.input;
    }
  }
}

// A start text that is not a dated time makes the offset count from midnight, so 00:01 gives 60.
TEST(GoToTimeDialog, AStartTimeOfAnotherFormCountsFromMidnight) {
  CMessageBoxRecorder boxes;
  CFindPlaybackTimeDlg dialog(u"yesterday noon", nullptr);
  dialog.show();
  EXPECT_EQ(Control<QLabel>(&dialog, 1168)->text(), "yesterday noon");
  Control<QLineEdit>(&dialog, 1121)->setText("00:01");
  ClickOK(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.OffsetSeconds(), 60);
}

// Run blocks in a modal loop, so the click is queued with DriveNextModalDialog before Run. The
// field is found here by its object name GoToTime, and 12:10 from noon gives 600 seconds.
TEST(GoToTimeDialog, RunReturnsOneForOkAndTwoForCancel) {
  CMessageBoxRecorder boxes;
  {
    CFindPlaybackTimeDlg dialog(u"2026/03/15 12:00:00", nullptr);
    DriveNextModalDialog([](QDialog* d) {
      d->findChild<QLineEdit*>("GoToTime")->setText("12:10");
      ClickOK(d);
    });
    EXPECT_EQ(dialog.Run(), IDOK);
    EXPECT_EQ(dialog.OffsetSeconds(), 600);
  }
  {
    CFindPlaybackTimeDlg dialog(u"2026/03/15 12:00:00", nullptr);
    DriveNextModalDialog(ClickCancel);
    EXPECT_EQ(dialog.Run(), IDCANCEL);
  }
}

// The field reads as a signed number: -5 stays -5, while an empty field, letters or "12fps" give
// 0. The initial rate is shown as plain digits in edit 1003, a negative one too.
TEST(FrameRateDialog, ReadsTheFieldAsASignedNumber) {
  struct Case {
    const char* text;
    int32_t rate;
  } cases[] = {{"30", 30}, {"-5", -5}, {"abc", 0}, {"", 0}, {"12fps", 0}, {"0", 0}};
  for (const Case& c : cases) {
    CSelectFrameRateDlg dialog(25, nullptr);
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1003)->text(), "25");
    Control<QLineEdit>(&dialog, 1003)->setText(c.text);
    EXPECT_EQ(dialog.FrameRate(), c.rate) << c.text;
  }
  CSelectFrameRateDlg negative(-3, nullptr);
  EXPECT_EQ(Control<QLineEdit>(&negative, 1003)->text(), "-3");
}

// The key goes both ways as UTF-16. The non-ASCII start text shows in a plain field, not a
// password field, and the edited text, non-Latin character included, is what Key returns after OK.
TEST(DecryptionDialog, StartsWithTheKeyAndReturnsTheEditedText) {
  CDecryptionParamsDlg dialog(u"Schl\u00fcssel\u20ac", nullptr);
  QLineEdit* edit = Control<QLineEdit>(&dialog, 1000);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(edit->text(), QString::fromUtf8("Schl\xC3\xBCssel\xE2\x82\xAC"));
  edit->setText(QString::fromUtf8("neu \xE5\xAF\x86"));
  DriveNextModalDialog(ClickOK);
  EXPECT_EQ(dialog.Run(), IDOK);
  EXPECT_EQ(dialog.Key(), u"neu \u5bc6");
}

// All four option pairs are tried: each box starts as its option, one click flips it, and Options
// reports the flipped values.
TEST(OptionsDialog, CheckBoxesFollowTheOptions) {
  for (bool display : {false, true}) {
    for (bool aspect : {false, true}) {
      COptionsDlg dialog(PlayerOptions{display, aspect}, nullptr);
      QCheckBox* box1002 = Control<QCheckBox>(&dialog, 1002);
      QCheckBox* box1003 = Control<QCheckBox>(&dialog, 1003);
      EXPECT_EQ(box1002->text(), "Display Events Log");
      EXPECT_EQ(box1003->text(), "Original aspect ratio");
      EXPECT_EQ(box1002->isChecked(), display);
      EXPECT_EQ(box1003->isChecked(), aspect);
      box1002->click();
      box1003->click();
      PlayerOptions options = dialog.Options();
      EXPECT_EQ(options.DisplayEventsLog, !display);
      EXPECT_EQ(options.OriginalAspectRatio, !aspect);
    }
  }
}

// 1106, 1107 and 1108 are the Original, Faster and Slower buttons; 1014 and 1015 are the faster
// and slower lists. Each item carries its factor as data, so faster item 3 holds 6.
TEST(SpeedDialog, StatesFollowTheButtonsAndLists) {
  CPlaybackSpeedDlg dialog(6, 1, nullptr);
  auto* original = Control<QRadioButton>(&dialog, 1106);
  auto* faster = Control<QRadioButton>(&dialog, 1107);
  auto* slower = Control<QRadioButton>(&dialog, 1108);
  auto* fasterList = Control<QComboBox>(&dialog, 1014);
  auto* slowerList = Control<QComboBox>(&dialog, 1015);
  ASSERT_EQ(fasterList->count(), 6);
  EXPECT_EQ(fasterList->itemText(5), "x10");
  EXPECT_EQ(slowerList->itemText(0), "/2");
  EXPECT_EQ(fasterList->itemData(3).toInt(), 6);

  // Opened at x6.
  EXPECT_TRUE(faster->isChecked());
  EXPECT_TRUE(fasterList->isEnabled());
  EXPECT_FALSE(slowerList->isEnabled());
  EXPECT_EQ(fasterList->currentText(), "x6");

  // Slower without a pick: /4.
  slower->click();
  EXPECT_TRUE(slower->isChecked());
  EXPECT_FALSE(fasterList->isEnabled());
  EXPECT_TRUE(slowerList->isEnabled());
  EXPECT_EQ(slowerList->currentText(), "/4");
  EXPECT_EQ(dialog.Numerator(), 1);
  EXPECT_EQ(dialog.Denominator(), 4);

  // Index 5 is /10, and the dialog follows the list at once, giving 1/10.
  slowerList->setCurrentIndex(5);
  EXPECT_EQ(dialog.Denominator(), 10);

  // Faster restores its own x6, not anything taken from the slower list.
  faster->click();
  EXPECT_EQ(dialog.Numerator(), 6);
  EXPECT_EQ(dialog.Denominator(), 1);
  fasterList->setCurrentIndex(0);
  EXPECT_EQ(dialog.Numerator(), 2);

  // Original gives 1/1 and disables both lists, whatever they still show.
  original->click();
  EXPECT_FALSE(fasterList->isEnabled());
  EXPECT_FALSE(slowerList->isEnabled());
  EXPECT_EQ(dialog.Numerator(), 1);
  EXPECT_EQ(dialog.Denominator(), 1);
}

// From 1/1 the first Faster click picks x4, as the model does. From 1/8, Slower is checked, /8 is
// shown and the faster list is disabled.
TEST(SpeedDialog, OriginalAndSlowerStarts) {
  {
    CPlaybackSpeedDlg dialog(1, 1, nullptr);
    EXPECT_TRUE(Control<QRadioButton>(&dialog, 1106)->isChecked());
    EXPECT_FALSE(Control<QComboBox>(&dialog, 1014)->isEnabled());
    EXPECT_FALSE(Control<QComboBox>(&dialog, 1015)->isEnabled());
    Control<QRadioButton>(&dialog, 1107)->click();
    EXPECT_EQ(Control<QComboBox>(&dialog, 1014)->currentText(), "x4");
    EXPECT_EQ(dialog.Numerator(), 4);
  }
  {
    CPlaybackSpeedDlg dialog(1, 8, nullptr);
    EXPECT_TRUE(Control<QRadioButton>(&dialog, 1108)->isChecked());
    EXPECT_EQ(Control<QComboBox>(&dialog, 1015)->currentText(), "/8");
    EXPECT_FALSE(Control<QComboBox>(&dialog, 1014)->isEnabled());
  }
}

// Without branding, the text starts with the built-in name and version, under the title About. A
// Custom.xml with only name and company leaves an empty version in label 1001, and Run returns
// IDOK for OK.
TEST(AboutDialog, ShowsTheProductOrTheBranding) {
  CustomTexts none;
  CAboutDlg plain(none, QPixmap(), nullptr);
  EXPECT_TRUE(plain.Text().startsWith("Audio-Video Player\n\nVersion: 6.5.0.1\n\n"));
  EXPECT_EQ(plain.windowTitle(), "About");

  CTempFolder folder;
  WriteWholeFile(folder.File("Custom.xml"),
                 "<kov:B xmlns:kov=\"" + WideToUTF8(KOV_XML_NAMESPACE) +
                     "\"><kov:CustomTexts><kov:ApplicationName>Acme</kov:ApplicationName>"
                     "<kov:Company>Acme Ltd</kov:Company></kov:CustomTexts></kov:B>");
  CustomTexts branding;
  ASSERT_TRUE(branding.Load(folder.Wide()));
  CAboutDlg branded(branding, QPixmap(), nullptr);
  EXPECT_EQ(Control<QLabel>(&branded, 1001)->text(), "Acme\n\nVersion: \n\nAcme Ltd");
  DriveNextModalDialog(ClickOK);
  EXPECT_EQ(branded.Run(), IDOK);
}
