// What the dialogs decide: About text, number fields and the speed dialog's states.
#include "app/shell/customtexts.h"
#include "app/shell/dialogmodels.h"

#include "common/tempfolder.h"

#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <gtest/gtest.h>

// A CustomTexts that has loaded nothing gives the built-in name and version, then kMakerLegalLine,
// with a blank line between the parts.
TEST(AboutText, DefaultWithoutBranding) {
  CustomTexts branding;
  EXPECT_EQ(WideToUTF8(AboutText(branding)),
            std::string("Audio-Video Player\n\nVersion: 6.5.0.1\n\n") + kMakerLegalLine);
}

// Each case writes only the listed elements into Custom.xml. A missing Version or Company keeps
// its label and separators, with an empty value.
TEST(AboutText, BrandingReplacesItAndMissingPartsAreEmpty) {
  struct Case {
    const char* texts;
    const char16_t* about;
  } cases[] = {
      {"<kov:ApplicationName>Acme</kov:ApplicationName><kov:Version>2.0</kov:Version>"
       "<kov:Company>Acme Ltd</kov:Company>",
       u"Acme\n\nVersion: 2.0\n\nAcme Ltd"},
      {"<kov:ApplicationName>Acme</kov:ApplicationName>", u"Acme\n\nVersion: \n\n"},
  };
  for (const Case& c : cases) {
    CTempFolder folder;
    WriteWholeFile(folder.File("Custom.xml"),
                   "<kov:B xmlns:kov=\"" + WideToUTF8(KOV_XML_NAMESPACE) + "\"><kov:CustomTexts>" +
                       c.texts + "</kov:CustomTexts></kov:B>");
    CustomTexts branding;
    // Load is given the folder, so it finds Custom.xml there by name.
    ASSERT_TRUE(branding.Load(folder.Wide()));
    EXPECT_EQ(AboutText(branding), c.about);
  }
}

// 300 N characters come back as exactly 200 N, so everything past the cut is dropped, the version
// line included.
TEST(AboutText, IsCutTo200Characters) {
  CTempFolder folder;
  WriteWholeFile(folder.File("Custom.xml"),
                 "<kov:B xmlns:kov=\"" + WideToUTF8(KOV_XML_NAMESPACE) +
                     "\"><kov:CustomTexts><kov:ApplicationName>" + std::string(300, 'N') +
                     "</kov:ApplicationName></kov:CustomTexts></kov:B>");
  CustomTexts branding;
  ASSERT_TRUE(branding.Load(folder.Wide()));
  EXPECT_EQ(AboutText(branding), std::u16string(200, u'N'));
}

// Each text goes through both ParseSignedInteger and ReadFrameRateField. The field reader must
// give the parsed value when the text is valid and 0 otherwise.
TEST(NumberFields, SignedIntegersAndEverythingElse) {
  struct Case {
    const char16_t* text;
    bool valid;
    int32_t value;
  } cases[] = {
      {u"25", true, 25},        {u"-3", true, -3},          {u" 30 ", true, 30},
      {u"+7", true, 7},         {u"0", true, 0},            {u"", false, 0},
      {u"abc", false, 0},       {u"12fps", false, 0},       {u"1.5", false, 0},
      {u"99999999999", false, 0}, {u"2147483647", true, 2147483647}, {u"\u0661", false, 0},
      {u"-", false, 0},
  };
  // Surrounding spaces and a leading plus are accepted. 2147483647, the int32 maximum, passes,
  // while 99999999999 overflows and fails, as do a non-ASCII digit and a lone minus.
  for (const Case& c : cases) {
    // Starting at -99 shows whether a valid parse really stores its value.
    int32_t value = -99;
    EXPECT_EQ(ParseSignedInteger(c.text, value), c.valid) << WideToUTF8(c.text);
    if (c.valid) {
      EXPECT_EQ(value, c.value) << WideToUTF8(c.text);
    }
    EXPECT_EQ(ReadFrameRateField(c.text), c.valid ? c.value : 0) << WideToUTF8(c.text);
  }
}

// ---------------------------------------------------------------------------------------
// Speed dialog

using EMode = CPlaybackSpeedModel::EMode;

// Item indexes are positions in the lists x2 x3 x4 x6 x8 x10 and /2 to /10: 6/1 is faster item 3,
// 1/10 is slower item 5, and -1 means no pick. Only the list of the current mode is enabled.
TEST(SpeedDialogModel, InitialStates) {
  struct Case {
    int32_t num, den;
    EMode mode;
    int fasterItem, slowerItem;
  } cases[] = {
      {1, 1, EMode::Original, -1, -1},
      {6, 1, EMode::Faster, 3, -1},
      {2, 1, EMode::Faster, 0, -1},
      {1, 10, EMode::Slower, -1, 5},
      {1, 4, EMode::Slower, -1, 2},
  };
  for (const Case& c : cases) {
    CPlaybackSpeedModel model(c.num, c.den);
    EXPECT_EQ(model.Mode(), c.mode) << c.num << "/" << c.den;
    EXPECT_EQ(model.FasterListEnabled(), c.mode == EMode::Faster);
    EXPECT_EQ(model.SlowerListEnabled(), c.mode == EMode::Slower);
    EXPECT_EQ(model.FasterItem(), c.fasterItem);
    EXPECT_EQ(model.SlowerItem(), c.slowerItem);
    EXPECT_EQ(model.Numerator(), c.num);
    EXPECT_EQ(model.Denominator(), c.den);
  }
}

// Slower without a pick of its own gives /4, that is 1/4. Faster then gives back x6, because each
// list keeps its own pick.
TEST(SpeedDialogModel, FasterSixThenSlowerWithoutAPickGivesQuarterSpeed) {
  CPlaybackSpeedModel model(6, 1);
  EXPECT_EQ(CPlaybackSpeedModel::FasterItemText(model.FasterItem()), u"x6");
  model.ClickSlower();
  EXPECT_EQ(model.Mode(), EMode::Slower);
  EXPECT_FALSE(model.FasterListEnabled());
  EXPECT_TRUE(model.SlowerListEnabled());
  EXPECT_EQ(model.Numerator(), 1);
  EXPECT_EQ(model.Denominator(), 4);
  EXPECT_EQ(CPlaybackSpeedModel::SlowerItemText(model.SlowerItem()), u"/4");
  model.ClickFaster();  // the faster list kept its x6
  EXPECT_EQ(model.Numerator(), 6);
  EXPECT_EQ(model.Denominator(), 1);
}

// Trace: ClickFaster from 1/1 picks x4; SelectFaster(5) gives x10; index 9 is past the six items;
// SelectSlower(0) gives 1/2; ClickOriginal resets to 1/1 and disables both lists.
TEST(SpeedDialogModel, ClicksAndSelections) {
  CPlaybackSpeedModel model(1, 1);
  model.ClickFaster();
  EXPECT_EQ(model.Numerator(), 4) << "x4 is picked when nothing was";
  model.SelectFaster(5);
  EXPECT_EQ(model.Numerator(), 10);
  model.SelectFaster(9);  // no such item: nothing changes
  EXPECT_EQ(model.Numerator(), 10);
  model.ClickSlower();
  model.SelectSlower(0);
  EXPECT_EQ(model.Numerator(), 1);
  EXPECT_EQ(model.Denominator(), 2);
  model.ClickOriginal();
  EXPECT_EQ(model.Mode(), EMode::Original);
  EXPECT_FALSE(model.FasterListEnabled());
  EXPECT_FALSE(model.SlowerListEnabled());
  EXPECT_EQ(model.Numerator(), 1);
  EXPECT_EQ(model.Denominator(), 1);
}

// Both lists come from kFactors, so one more factor changes both expected strings.
TEST(SpeedDialogModel, ListTexts) {
  std::u16string faster, slower;
  for (size_t i = 0; i < CPlaybackSpeedModel::kFactors.size(); ++i) {
    faster += CPlaybackSpeedModel::FasterItemText(static_cast<int>(i)) + u" ";
    slower += CPlaybackSpeedModel::SlowerItemText(static_cast<int>(i)) + u" ";
  }
  EXPECT_EQ(faster, u"x2 x3 x4 x6 x8 x10 ");
  EXPECT_EQ(slower, u"/2 /3 /4 /6 /8 /10 ");
}
