// The main window: every command by its number, the window messages, the command line,
// the branding rules, bad input, and (with the real plug-in) playing and closing.
#include "app/shell/backgroundtasks.h"
#include "app/shell/commandids.h"
#include "app/shell/dialogs.h"
#include "app/shell/eventspane.h"
#include "app/shell/logviewerdlg.h"
#include "app/shell/mainframe.h"
#include "app/shell/mediaview.h"
#include "app/shell/videoview.h"

#include "guitesting.h"
#include "common/tempfolder.h"

#include "app/playback/position.h"
#include "app/recording/indexfile.h"
#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QToolTip>
#include <QTreeWidget>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Both folders come from compile definitions. kProgramFolder is the build's bin folder, which is
// where the player plug-in file is looked for.
const std::string kFixtures = QUILLON_FIXTURE_DIR;
const std::string kProgramFolder = std::string(QUILLON_BINARY_DIR) + "/bin";

// Converts the UTF-8 test strings into the UTF-16 strings that the window's interface takes.
std::u16string U(const std::string& s) { return UTF8ToWide(s); }

// Copies one fixture folder into `target` (the player writes indexes and headers beside
// a recording; the shared fixtures stay untouched) and returns the media path in it.
std::string CopyFixture(const std::string& name, const std::string& media, const CTempFolder& target) {
  // Every file of the fixture folder is copied flat, with overwrite_existing. A second fixture
  // copied into the same folder therefore replaces files of the same name and leaves the rest. The
  // bad-input test relies on this to put a scrambled media file beside the plain recording's
  // index.
  for (const auto& entry : fs::directory_iterator(kFixtures + "/" + name))
    fs::copy_file(entry.path(), target.Path() + "/" + entry.path().filename().string(),
                  fs::copy_options::overwrite_existing);
  // Returns the full path of `media` inside `target`, whether or not the fixture held such a file.
  return target.File(media);
}

// The key is passed on exactly as the fixture file holds it, with no trimming.
std::string FixtureKey() { return ReadWholeFile(kFixtures + "/key.txt"); }

// An event log beside h264_mif1's recording (device 1001, from 10:00:00): two of its events,
// one of another device.
constexpr char kTwoEventsOfDevice1001[] =
    "2026/03/15 10:00:01 <kov:CaptureDeviceEvent kov:Type=\"Device Connected\" kov:DeviceID=\"1001\"/>\r\n"
    "2026/03/15 10:00:02 <kov:CaptureDeviceEvent kov:Type=\"Zone Entry\" kov:DeviceID=\"1001\" kov:Index=\"1\"/>\r\n"
    "2026/03/15 10:00:02 <kov:CaptureDeviceEvent kov:Type=\"Zone Exit\" kov:DeviceID=\"42\" kov:Index=\"1\"/>\r\n";

// Presses the child button named "OK" rather than accepting the dialog directly. The dialog's own
// checks then run, as they would for a user.
void ClickOK(QDialog* dialog) { dialog->findChild<QPushButton*>("OK")->click(); }

// Everything a window needs around it: its own configuration and data folders, a fake
// desktop opener that writes down what it was asked to open, and recorded message boxes.
class MainFrameTest : public ::testing::Test {
 protected:
  // Points configuration and data at folders inside m_home. Settings, recent files and diagnostic
  // reports then start empty in each test and never touch the real home.
  void SetUp() override {
    // Each variable is saved before it is overridden, so TearDown can restore it.
    Remember("XDG_CONFIG_HOME");
    Remember("XDG_DATA_HOME");
    Remember("PATH");
    ::setenv("XDG_CONFIG_HOME", m_home.File("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", m_home.File("data").c_str(), 1);
    // The bin folder must exist before the script is written into it.
    fs::create_directories(m_home.File("bin"));
    // The xdg-open written here is a shell script that appends its first argument as one line to
    // opened.txt. Putting its folder first on PATH makes it the opener that is found, so help
    // commands leave a readable trace instead of launching anything.
    WriteWholeFile(m_home.File("bin/xdg-open"), "#!/bin/sh\necho \"$1\" >> '" + m_home.File("opened.txt") + "'\n");
    ::chmod(m_home.File("bin/xdg-open").c_str(), 0755);
    ::setenv("PATH", (m_home.File("bin") + ":" + m_saved["PATH"]).c_str(), 1);
  }
  // The window goes first, so anything it does while closing still sees the test's folders and
  // PATH.
  void TearDown() override {
    m_frame.reset();
    // Each variable saved by Remember gets its stored value back.
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // An unset variable is stored as an empty string.
  void Remember(const char* name) {
    const char* value = std::getenv(name);
    m_saved[name] = value ? value : "";
  }

  // Builds and shows a new window. An empty programFolder means m_program, which holds only what
  // the test wrote there (such as Custom.xml). So no plug-in is found there, and bLoadPlugins
  // stays false unless the caller asks for it.
  CMainFrame& Make(bool plugins = false, const std::string& programFolder = "") {
    SMainFrameSetup setup;
    setup.wsProgramFolder = U(programFolder.empty() ? m_program.Path() : programFolder);
    setup.bLoadPlugins = plugins;
    // Assigning to m_frame destroys any earlier window only after the new one is built. Tests that
    // need a clean second start therefore reset m_frame first.
    m_frame = std::make_unique<CMainFrame>(setup);
    // Shown, so that visibility checks and layout geometry hold.
    m_frame->show();
    return *m_frame;
  }

  // Opens a media path and waits until the agent plays it.
  bool OpenAndWaitForPlaying(const std::string& path) {
    // Returns false at once when the window rejects the path. Otherwise it waits until the state
    // is Playing and the frame count is above zero, so callers can rely on the index having been
    // read.
    if (!m_frame->OpenMediaPath(U(path))) return false;
    return WaitUntil([&] {
      return m_frame->State().m_ePlaybackState.load() == PlaybackState::Playing &&
             m_frame->State().m_iFrameCount.load() > 0;
    });
  }

  // Holds every argument the xdg-open script received, one per line, in call order.
  std::string Opened() { return ReadWholeFile(m_home.File("opened.txt")); }

  // m_home holds config, data, bin and opened.txt; m_program is the program folder handed to the
  // window; m_media receives copied fixtures and exported files.
  CTempFolder m_home;
  CTempFolder m_program;
  CTempFolder m_media;
  // Message boxes and questions raised by the window are recorded here. Tests read them through
  // Last, Boxes and Questions, and steer the questions' answers through AnswerQuestions.
  CMessageBoxRecorder m_boxes;
  std::map<std::string, std::string> m_saved;
  // Declared last, so it is destroyed before the folders and the box recorder it may still use.
  std::unique_ptr<CMainFrame> m_frame;
};

// These commands must all exist and be enabled as soon as the window comes up.
const int32_t kAllCommands[] = {
    ID_FILE_OPEN, ID_FILE_EXPORT_FLV, ID_FILE_CLOSE, ID_MISC_VERIFY_SIGNATURE, ID_MISC_DECRYPTION,
    ID_MISC_OPTIONS, ID_EFFECTS_SPEED, ID_EFFECTS_FRAME_RATE, ID_EFFECTS_GO_TO_TIME,
    ID_SECTION_SET_START, ID_SECTION_SET_END, ID_SECTION_EXPORT, ID_VIEW_MESSAGES_LOG, ID_APP_ABOUT,
    ID_HELP_UPGRADE, ID_HELP_WEBSITE_CMD, ID_HELP_EMAIL_SUPPORT_CMD, ID_HELP_DIAGNOSTIC_INFORMATION_CMD,
    ID_PLAYBACK_PLAY, ID_PLAYBACK_PAUSE, ID_PLAYBACK_STOP, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR};

}  // namespace

// ---------------------------------------------------------------------------------------
// The window as it comes up

TEST_F(MainFrameTest, WindowLayoutAtCreation) {
  // Built without a branding file and without plug-ins.
  CMainFrame& frame = Make();
  // The default title, used when no branding gives an application name.
  EXPECT_EQ(frame.windowTitle(), "KOV Audio Video Player");
  // The label is looked up by object name inside the status bar.
  QLabel* ready = frame.statusBar()->findChild<QLabel*>("ReadyStatus");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->text(), "Ready");
  EXPECT_TRUE(ready->isVisible());
  // Each command's action carries its own number as data; this is what lets OnCommand and the
  // menus find one another.
  for (int32_t id : kAllCommands) {
    QAction* action = frame.CommandAction(id);
    ASSERT_NE(action, nullptr) << id;
    EXPECT_EQ(action->data().toInt(), id);
    EXPECT_TRUE(action->isEnabled()) << id << " (every module is in this build)";
  }
  // Both bars start visible, so their toggle actions start ticked.
  EXPECT_TRUE(frame.CommandAction(ID_VIEW_TOOLBAR)->isChecked());
  EXPECT_TRUE(frame.CommandAction(ID_VIEW_STATUS_BAR)->isChecked());
  // The toolbar holds exactly three actions, carrying these command numbers in this order.
  QList<QAction*> tools = frame.ToolBar()->actions();
  ASSERT_EQ(tools.size(), 3);
  EXPECT_EQ(tools[0]->data().toInt(), 32834);
  EXPECT_EQ(tools[1]->data().toInt(), 32835);
  EXPECT_EQ(tools[2]->data().toInt(), 32836);
  // Ctrl+O is bound to File Open.
  EXPECT_EQ(frame.CommandAction(ID_FILE_OPEN)->shortcut(), QKeySequence("Ctrl+O"));

  // Media view: blue video window inset 5/35, trackbar over the bottom 50 pixels.
  CMediaView* view = frame.MediaView();
  // Worked example: for an 800 by 600 view, the video window sits at (5, 35) and is 790 by 510,
  // leaving 5 pixels at each side and 55 below it. The trackbar covers y 550 to 600.
  QWidget* video = view->VideoWindow();
  EXPECT_EQ(video->geometry(), QRect(5, 35, view->width() - 10, view->height() - 90));
  EXPECT_EQ(view->Trackbar()->geometry(), QRect(0, view->height() - 50, view->width(), 50));
  // The trackbar measures positions in thousandths of the recording, from 0 to 1000.
  EXPECT_EQ(view->Trackbar()->maximum(), 1000);
  QImage painted = video->grab().toImage();
  // With no picture decoded yet, the centre of the video window shows the plain blue background.
  EXPECT_EQ(painted.pixelColor(painted.width() / 2, painted.height() / 2), QColor(0, 0, 255));

  // Events list: hidden, two columns of 120 pixels.
  QTableView* list = frame.EventsList();
  // The events list stays hidden until a recording brings events.
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(list->objectName(), "EventsList");
  // The list carries its control number as a dynamic property, so code can find it by number.
  EXPECT_EQ(list->property("controlId").toInt(), 2122);
  EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), "Time");
  EXPECT_EQ(list->model()->headerData(1, Qt::Horizontal).toString(), "Type");
  EXPECT_EQ(list->columnWidth(0), 120);
  EXPECT_EQ(list->columnWidth(1), 120);
  // Without plug-ins there is no player; the agent still walks the index.
  EXPECT_FALSE(frame.HasPlayer());
  // The settings file sits under the XDG_CONFIG_HOME set in SetUp, in its KOV folder.
  EXPECT_EQ(frame.SettingsPaths().m_wsFile, U(m_home.File("config/KOV/QuillonSettings.xml")));
}

// Numbers that match no command return false, which tells the caller the command went unhandled.
TEST_F(MainFrameTest, UnknownCommandNumbersDoNothing) {
  CMainFrame& frame = Make();
  for (int32_t id : {0, 1, 57600, 32835 + 100, 59394}) EXPECT_FALSE(frame.OnCommand(id)) << id;
}

// ---------------------------------------------------------------------------------------
// Commands without a recording

TEST_F(MainFrameTest, BarsAreToggledByTheirCommands) {
  // Each trigger flips the bar's visibility; the status bar toggles in the same way.
  CMainFrame& frame = Make();
  frame.CommandAction(ID_VIEW_TOOLBAR)->trigger();
  EXPECT_FALSE(frame.ToolBar()->isVisible());
  frame.CommandAction(ID_VIEW_TOOLBAR)->trigger();
  EXPECT_TRUE(frame.ToolBar()->isVisible());
  frame.CommandAction(ID_VIEW_STATUS_BAR)->trigger();
  EXPECT_FALSE(frame.statusBar()->isVisible());
}

// The file dialog's answer decides the path; a path without an extension is refused with a box.
TEST_F(MainFrameTest, FileOpenChecksThePath) {
  CMainFrame& frame = Make();
  {
    // The answer object makes the next file dialog return this path, and it records the filters
    // that dialog offered.
    CFileDialogAnswer answer(QString::fromStdString(m_media.File("noextension")));
    EXPECT_TRUE(frame.OnCommand(ID_FILE_OPEN));
    // The combined filter comes first; "All Files" comes last.
    EXPECT_EQ(answer.Filters(),
              "Media Files (*.h264 *.aac *.flv *.avi);;H264 files (*.h264);;AAC Files (*.aac);;"
              "FLV Files (*.flv);;AVI Files (*.avi);;All Files (*)");
  }
  // Each recorded box is a pair of message and title.
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Bad File Name"), std::string("KOV AV Player")));
  m_boxes.Clear();
  {
    // An empty answer acts as Cancel, which opens nothing and shows no box.
    CFileDialogAnswer cancel{QString()};
    frame.OnCommand(ID_FILE_OPEN);
  }
  EXPECT_TRUE(m_boxes.Boxes().empty());
  // A dot in a folder name is not an extension.
  EXPECT_FALSE(frame.OpenMediaPath(u"/some.folder/clip"));
  // A name that is only a leading dot and text counts as having no extension. Both refusals add a
  // box, so the total comes to two.
  EXPECT_FALSE(frame.OpenMediaPath(u".hidden"));
  EXPECT_EQ(m_boxes.Boxes().size(), 2u);
}

// The dialog's text becomes the stored decryption key when OK is pressed.
TEST_F(MainFrameTest, DecryptionStoresTheKey) {
  CMainFrame& frame = Make();
  DriveNextModalDialog([](QDialog* d) {
    // The UTF-8 bytes spell the three characters k, é and y.
    d->findChild<QLineEdit*>("DecryptionKey")->setText(QString::fromUtf8("k\xC3\xA9y"));
    ClickOK(d);
  });
  EXPECT_TRUE(frame.OnCommand(ID_MISC_DECRYPTION));
  EXPECT_EQ(frame.State().m_key.GetText(), u"k\u00e9y");
  // The length 4 matches the UTF-8 byte count of the key (1 + 2 + 1), not its three characters.
  EXPECT_EQ(frame.State().m_key.GetLength(), 4);
  // Cancel keeps it.
  DriveNextModalDialog([](QDialog* d) {
    d->findChild<QLineEdit*>("DecryptionKey")->setText("other");
    d->reject();
  });
  frame.OnCommand(ID_MISC_DECRYPTION);
  EXPECT_EQ(frame.State().m_key.GetText(), u"k\u00e9y");
}

// Options are written to the settings file as soon as the dialog's OK is pressed, while the window
// is still open.
TEST_F(MainFrameTest, OptionsAreSavedToTheSettingsFile) {
  {
    CMainFrame& frame = Make();
    // The events log display is on by default.
    EXPECT_TRUE(frame.Options().DisplayEventsLog);
    DriveNextModalDialog([](QDialog* d) {
      // Each click flips its box; the aspect ratio box starts unticked, so one click turns it on.
      d->findChild<QCheckBox*>("DisplayEventsLog")->click();
      d->findChild<QCheckBox*>("OriginalAspectRatio")->click();
      ClickOK(d);
    });
    EXPECT_TRUE(frame.OnCommand(ID_MISC_OPTIONS));
    EXPECT_FALSE(frame.Options().DisplayEventsLog);
    EXPECT_TRUE(frame.Options().OriginalAspectRatio);
  }
  // The file is read while the window still exists, which shows the write happened at OK and not
  // at close.
  const std::string saved = ReadWholeFile(m_home.File("config/KOV/QuillonSettings.xml"));
  // Booleans are stored as "True" and "False" attribute values.
  EXPECT_NE(saved.find("kov:DisplayEventsLog=\"False\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("kov:OriginalAspectRatio=\"True\""), std::string::npos) << saved;
  // The next window starts with them.
  m_frame.reset();
  // The new window reads the saved options back when it is constructed.
  CMainFrame& again = Make();
  EXPECT_FALSE(again.Options().DisplayEventsLog);
  EXPECT_TRUE(again.Options().OriginalAspectRatio);
}

// Each case clicks a radio button by its control number and may pick an entry of its list. The
// resulting factor is stored both as a double and as a numerator over a denominator.
TEST_F(MainFrameTest, SpeedBecomesTheFactor) {
  struct Case {
    int button;   // 1106, 1107, 1108
    int item;     // list item, -1: none picked
    double factor;
    int32_t num, den;
  } cases[] = {{1107, 2, 4.0, 4, 1}, {1108, 2, 0.25, 1, 4}, {1107, 5, 10.0, 10, 1}, {1106, -1, 1.0, 1, 1}};
  CMainFrame& frame = Make();
  for (const Case& c : cases) {
    DriveNextModalDialog([&](QDialog* d) {
      // Control finds a child widget by its control number.
      Control<QRadioButton>(d, c.button)->click();
      if (c.item >= 0)
        d->findChild<QComboBox*>(c.button == IDC_FASTER ? "FasterList" : "SlowerList")->setCurrentIndex(c.item);
      ClickOK(d);
    });
    EXPECT_TRUE(frame.OnCommand(ID_EFFECTS_SPEED));
    EXPECT_DOUBLE_EQ(frame.State().m_dSpeedFactor.load(), c.factor) << c.button;
    EXPECT_EQ(frame.State().m_iSpeedNumerator.load(), c.num);
    EXPECT_EQ(frame.State().m_iSpeedDenominator.load(), c.den);
  }
}

// The rate starts at 25. Text that is not a positive whole number leaves the previous rate in
// place.
TEST_F(MainFrameTest, FrameRateTakesOnlyPositiveNumbers) {
  struct Case {
    const char* text;
    int32_t rate;
  } cases[] = {{"30", 30}, {"abc", 30}, {"0", 30}, {"-4", 30}, {"12", 12}};
  CMainFrame& frame = Make();
  EXPECT_EQ(frame.State().m_iFrameRate.load(), 25);
  for (const Case& c : cases) {
    DriveNextModalDialog([&](QDialog* d) {
      d->findChild<QLineEdit*>("FrameRate")->setText(c.text);
      ClickOK(d);
    });
    frame.OnCommand(ID_EFFECTS_FRAME_RATE);
    EXPECT_EQ(frame.State().m_iFrameRate.load(), c.rate) << c.text;
  }
}

// With no recording open there is no starting time, so the command only shows this box.
TEST_F(MainFrameTest, GoToTimeNeedsAStartingTime) {
  CMainFrame& frame = Make();
  EXPECT_TRUE(frame.OnCommand(ID_EFFECTS_GO_TO_TIME));
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("No starting time defined"), std::string("Go to time")));
}

// Set Start and Set End copy the current frame, and each confirms with a box.
TEST_F(MainFrameTest, SectionPointsAndTheirMessages) {
  CMainFrame& frame = Make();
  CRecordingState& state = frame.State();
  // The current frame is written straight into the shared state, standing in for the agent.
  state.m_iCurrentFrame = 7;
  EXPECT_TRUE(frame.OnCommand(ID_SECTION_SET_START));
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Start Point Set"), std::string("Section")));
  EXPECT_EQ(state.m_iSectionStartFrame.load(), 7);
  state.m_iCurrentFrame = 9;
  EXPECT_TRUE(frame.OnCommand(ID_SECTION_SET_END));
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("End Point Set"), std::string("Section")));
  EXPECT_EQ(state.m_iSectionEndFrame.load(), 9);

  // Each export is checked against the frame count, and start is checked before end. Every failure
  // shows a box titled "Section" and writes nothing.
  struct Case {
    int32_t start, end, count;
    const char* message;
  } cases[] = {
      {-1, 5, 10, "Start point not set"},
      {10, 12, 10, "Start point out of range"},
      {2, -1, 10, "End point not set"},
      {2, 11, 10, "End point out of range"},
      {4, 4, 10, "End point not after start point"},
      {5, 4, 10, "End point not after start point"},
  };
  for (const Case& c : cases) {
    state.m_iSectionStartFrame = c.start;
    state.m_iSectionEndFrame = c.end;
    state.m_iFrameCount = c.count;
    // A save path is answered, so only the section checks stand between the command and the file.
    CFileDialogAnswer answer(QString::fromStdString(m_media.File("never.h264")));
    EXPECT_TRUE(frame.OnCommand(ID_SECTION_EXPORT));
    EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string(c.message), std::string("Section"))) << c.message;
    // The path must still not exist after every refused export.
    EXPECT_FALSE(fs::exists(m_media.File("never.h264")));
  }
}

// Without a recording, both tools stop at once with their own box.
TEST_F(MainFrameTest, ToolsWithoutARecording) {
  CMainFrame& frame = Make();
  EXPECT_TRUE(frame.OnCommand(ID_FILE_EXPORT_FLV));
  EXPECT_EQ(m_boxes.Last(),
            std::make_pair(std::string("Incompatible file format. Must be H264."), std::string("Export FLV")));
  EXPECT_TRUE(frame.OnCommand(ID_MISC_VERIFY_SIGNATURE));
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("No media file to verify"), std::string("Signature Verification")));
}

// There is one viewer per window. Showing it again reuses it; closing it clears the window's
// pointer, and the next command builds a new one.
TEST_F(MainFrameTest, MessagesLogShowsOneViewerAndForgetsItWhenClosed) {
  CMainFrame& frame = Make();
  // This entry is logged before the viewer exists; the viewer still lists it on opening.
  frame.LogRecorder()->Log(lsError, "hello");
  EXPECT_TRUE(frame.OnCommand(ID_VIEW_MESSAGES_LOG));
  CLogViewerDlg* viewer = frame.LogViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(viewer->Tree()->topLevelItemCount(), 1);
  frame.OnCommand(ID_VIEW_MESSAGES_LOG);
  // The same object comes back, not a second viewer.
  EXPECT_EQ(frame.LogViewer(), viewer) << "the open viewer is shown again";
  viewer->OnClose();
  // The window forgets the viewer only after an event-loop pass, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return frame.LogViewer() == nullptr; }));
  frame.OnCommand(ID_VIEW_MESSAGES_LOG);
  ASSERT_NE(frame.LogViewer(), nullptr);
  EXPECT_TRUE(frame.LogViewer()->isVisible());
}

// The About dialog's text is read while it is open; OK then closes it.
TEST_F(MainFrameTest, AboutShowsTheProduct) {
  CMainFrame& frame = Make();
  QString text;
  DriveNextModalDialog([&](QDialog* d) {
    text = static_cast<CAboutDlg*>(d)->Text();
    ClickOK(d);
  });
  EXPECT_TRUE(frame.OnCommand(ID_APP_ABOUT));
  EXPECT_TRUE(text.startsWith("Audio-Video Player\n\nVersion: 6.5.0.1")) << text.toStdString();
}

// The branding file supplies the website and the support address. Each help command passes one
// line to the desktop opener.
TEST_F(MainFrameTest, HelpCommandsHandWorkToTheDesktop) {
  WriteWholeFile(m_program.File("Custom.xml"),
                 "<kov:B xmlns:kov=\"" + WideToUTF8(KOV_XML_NAMESPACE) + "\"><kov:CustomTexts>"
                 "<kov:WebsiteURL>www.example.org</kov:WebsiteURL>"
                 "<kov:SupportEmailAddress>help@example.org</kov:SupportEmailAddress>"
                 "</kov:CustomTexts></kov:B>");
  CMainFrame& frame = Make();
  EXPECT_TRUE(frame.OnCommand(ID_HELP_WEBSITE_CMD));
  EXPECT_TRUE(frame.OnCommand(ID_HELP_EMAIL_SUPPORT_CMD));
  EXPECT_TRUE(frame.OnCommand(ID_HELP_DIAGNOSTIC_INFORMATION_CMD));
  // The opener runs outside the window's thread of control, so the test waits for three lines to
  // arrive.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string opened = Opened();
    return std::count(opened.begin(), opened.end(), '\n') == 3;
  }));
  const std::string opened = Opened();
  EXPECT_NE(opened.find("http://www.example.org\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("mailto:help@example.org\n"), std::string::npos) << opened;
  // The diagnostic report is written under XDG_DATA_HOME, and its path is then opened.
  EXPECT_NE(opened.find(m_home.File("data") + "/KOV/AV Player Diagnostics/Information_Report_"), std::string::npos)
      << opened;
  // No help command shows a box when all goes well.
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

// ---------------------------------------------------------------------------------------
// Branding

TEST_F(MainFrameTest, BrandingNamesTheWindowAndDisablesHelpItems) {
  // This branding names the application and gives a support address, but no website.
  WriteWholeFile(m_program.File("Custom.xml"),
                 "<kov:B xmlns:kov=\"" + WideToUTF8(KOV_XML_NAMESPACE) + "\"><kov:CustomTexts>"
                 "<kov:ApplicationName>Acme Player</kov:ApplicationName>"
                 "<kov:SupportEmailAddress>help@example.org</kov:SupportEmailAddress>"
                 "</kov:CustomTexts></kov:B>");
  CMainFrame& frame = Make();
  // The application name replaces the default title.
  EXPECT_EQ(frame.windowTitle(), "Acme Player");
  // With this branding, Upgrade and Website are disabled and the support entry stays enabled.
  // OnCommand returns false for the disabled commands.
  EXPECT_FALSE(frame.CommandAction(ID_HELP_UPGRADE)->isEnabled());
  EXPECT_FALSE(frame.CommandAction(ID_HELP_WEBSITE_CMD)->isEnabled());
  EXPECT_TRUE(frame.CommandAction(ID_HELP_EMAIL_SUPPORT_CMD)->isEnabled());
  EXPECT_FALSE(frame.OnCommand(ID_HELP_WEBSITE_CMD));
  EXPECT_FALSE(frame.OnCommand(ID_HELP_UPGRADE));
}

TEST_F(MainFrameTest, BrokenBrandingCountsAsNone) {
  // An unterminated document cannot be parsed, and it is treated as though there were no branding
  // file.
  WriteWholeFile(m_program.File("Custom.xml"), "<kov:B><kov:CustomTexts>");
  CMainFrame& frame = Make();
  EXPECT_EQ(frame.windowTitle(), "KOV Audio Video Player");
  // Unbranded defaults hold: the help entries are enabled again.
  EXPECT_TRUE(frame.CommandAction(ID_HELP_UPGRADE)->isEnabled());
  EXPECT_TRUE(frame.CommandAction(ID_HELP_WEBSITE_CMD)->isEnabled());
}

// ---------------------------------------------------------------------------------------
// Command line

TEST_F(MainFrameTest, CommandLineTakesTheFirstArgumentThatIsNoOption) {
  // MediaPathArgument skips the program name and every argument that starts with '-', and it
  // returns the first one left. When nothing is left it returns no value.
  struct Case {
    QStringList arguments;
    const char* path;  // null: none
  } cases[] = {
      {{"quillon", "-x", "/rec/a.flv", "/rec/b.flv"}, "/rec/a.flv"},
      {{"quillon", "-a", "-b"}, nullptr},
      {{"quillon"}, nullptr},
      {{"quillon", "clip"}, "clip"},
  };
  for (const Case& c : cases) {
    // This is a static helper, so it needs no window.
    std::optional<QString> path = CMainFrame::MediaPathArgument(c.arguments);
    EXPECT_EQ(path.has_value(), c.path != nullptr);
    if (path && c.path) {
      EXPECT_EQ(*path, c.path);
    }
  }
  CMainFrame& frame = Make();
  // Options alone open nothing and show no box.
  frame.ProcessCommandLine({"quillon", "-a", "-b"});
  EXPECT_TRUE(m_boxes.Boxes().empty());
  // "clip" is taken as the path, and having no extension it is refused as a bad name.
  frame.ProcessCommandLine({"quillon", "-a", "clip"});
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Bad File Name"), std::string("KOV AV Player")));
}

// ---------------------------------------------------------------------------------------
// Window messages without a recording

TEST_F(MainFrameTest, TrackbarDragAndRelease) {
  // Trackbar notifications arrive as scroll codes. TB_THUMBTRACK marks a drag in progress and
  // TB_ENDTRACK ends it.
  CMainFrame& frame = Make();
  CRecordingState& state = frame.State();
  // While the flag is set, position refreshes presumably leave the thumb alone; only the flag
  // itself is checked here.
  frame.OnTrackbarScroll(TB_THUMBTRACK, 100);
  EXPECT_TRUE(state.m_bTrackbarDragged.load());
  frame.OnTrackbarScroll(TB_ENDTRACK, 100);
  EXPECT_FALSE(state.m_bTrackbarDragged.load());
  // The slider's own signals make the same calls.
  QSlider* slider = frame.MediaView()->Trackbar();
  // sliderPressed and sliderReleased are wired to the same two scroll codes.
  emit slider->sliderPressed();
  EXPECT_TRUE(state.m_bTrackbarDragged.load());
  emit slider->sliderReleased();
  EXPECT_FALSE(state.m_bTrackbarDragged.load());
}

// LayOutEventsPane decides from the window width whether the events list is shown. At 900 pixels
// it is shown at 250 wide; at 450 the media view is shown alone.
TEST_F(MainFrameTest, EventsPaneRule) {
  CMainFrame& frame = Make();
  // Post queues the message; the short waits let the event loop deliver it, and the resize.
  frame.Post(FM_SHOW_EVENTS, 0, 0);
  QTest::qWait(20);
  EXPECT_FALSE(frame.EventsList()->isVisible()) << "no events: media view alone";
  frame.resize(900, 600);
  QTest::qWait(20);
  // LayOutEventsPane shows the list at this width even with no rows.
  frame.LayOutEventsPane();
  QTest::qWait(20);
  EXPECT_TRUE(frame.EventsList()->isVisible());
  // The events pane is the splitter's last part.
  EXPECT_EQ(frame.Splitter()->sizes().last(), 250);
  frame.resize(450, 600);
  QTest::qWait(20);
  frame.LayOutEventsPane();
  EXPECT_FALSE(frame.EventsList()->isVisible());
}

// Resize and position messages with nothing open, and a number no handler knows, must all pass
// without moving the trackbar.
TEST_F(MainFrameTest, UnknownAndResizeMessagesAreHarmless) {
  CMainFrame& frame = Make();
  frame.Post(FM_VIEW_RESIZED, 0, 0);
  frame.Post(FM_UPDATE_POSITION, 0, 0);
  frame.Post(0x7777, 1, 2);
  QTest::qWait(20);
  EXPECT_EQ(frame.MediaView()->Trackbar()->value(), 0);
}

// Close hides the window and ends the agent's thread, which must exit within five seconds with
// code 0.
TEST_F(MainFrameTest, CloseEndsTheAgent) {
  CMainFrame& frame = Make();
  EXPECT_TRUE(frame.OnCommand(ID_FILE_CLOSE));
  EXPECT_FALSE(frame.isVisible());
  EXPECT_TRUE(frame.Agent()->Wait(5000));
  EXPECT_EQ(frame.Agent()->GetExitCode(), 0u);
}

// ---------------------------------------------------------------------------------------
// With recordings (no plug-in: the agent moves through the index without a player)

TEST_F(MainFrameTest, PlaybackCommandsMoveTheAgent) {
  // Without plug-ins the agent moves through the index on its own; no pictures are decoded.
  CMainFrame& frame = Make();
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  {
    CFileDialogAnswer answer(QString::fromStdString(media));
    EXPECT_TRUE(frame.OnCommand(ID_FILE_OPEN));
  }
  ASSERT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Playing; }));
  // The 76 index records are 75 pictures plus the end record.
  EXPECT_EQ(frame.State().m_iFrameCount.load(), 76);
  // State changes come from the agent's thread, so each one is waited for.
  auto waitFor = [&](PlaybackState s) { return WaitUntil([&] { return frame.State().m_ePlaybackState.load() == s; }); };
  EXPECT_TRUE(frame.OnCommand(ID_PLAYBACK_PAUSE));
  EXPECT_TRUE(waitFor(PlaybackState::Paused));
  EXPECT_TRUE(frame.OnCommand(ID_PLAYBACK_PLAY));
  EXPECT_TRUE(waitFor(PlaybackState::Playing));
  EXPECT_TRUE(frame.OnCommand(ID_PLAYBACK_STOP));
  EXPECT_TRUE(waitFor(PlaybackState::Stopped));
  // A failed step would show a box; its text is printed if one appears.
  EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Last().first;
}

// The go-to time is measured from the recording's starting time, which comes from the media name
// and its folder.
TEST_F(MainFrameTest, GoToTimeAndTrackbarMoveThePosition) {
  CMainFrame& frame = Make();
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media)));
  EXPECT_EQ(frame.State().OpenedRecording()->m_wsStartingTime, u"2026/03/15 10:00:00");
  DriveNextModalDialog([](QDialog* d) {
    d->findChild<QLineEdit*>("GoToTime")->setText("10:00:02");
    ClickOK(d);
  });
  EXPECT_TRUE(frame.OnCommand(ID_EFFECTS_GO_TO_TIME));
  // Trace: 2 seconds in, at 25 pictures a second (40 ms apart), is picture 50.
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 50; }));
  // The position refresh follows: picture 50 of pictures 0..74 (the trackbar runs from the
  // first picture to the last).
  EXPECT_TRUE(WaitUntil([&] { return frame.MediaView()->Trackbar()->value() == 50 * 1000 / 74; }));

  // Releasing the thumb at the middle seeks to the first record of picture 74 x 500 / 1000
  // (rounded): record 37 of this index (one record per picture).
  frame.OnTrackbarScroll(TB_THUMBTRACK, 500);
  // TB_THUMBPOSITION asks for the seek. Trace: 74 × 500 / 1000 = 37, and with one record per
  // picture that is record 37.
  frame.OnTrackbarScroll(TB_THUMBPOSITION, 500);
  frame.OnTrackbarScroll(TB_ENDTRACK, 500);
  // The thumb-track call before it marked a drag, and TB_ENDTRACK clears it.
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 37; }));

  // Before the start: the dialog refuses it.
  DriveNextModalDialog([](QDialog* d) {
    // A time before the start makes the dialog show this box on OK and stay open, so the driver
    // rejects it afterwards.
    d->findChild<QLineEdit*>("GoToTime")->setText("09:59");
    ClickOK(d);
    d->reject();
  });
  frame.OnCommand(ID_EFFECTS_GO_TO_TIME);
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Time before beginning"), std::string("Go to time")));
}

// Exports run on the background worker, so each is awaited through Tasks()->IsBusy() before its
// result is checked.
TEST_F(MainFrameTest, SectionExportAndFlvExportWriteFiles) {
  CMainFrame& frame = Make();
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media)));
  // Frames 10 to 30 lie within the 75 pictures.
  frame.State().m_iSectionStartFrame = 10;
  frame.State().m_iSectionEndFrame = 30;
  {
    CFileDialogAnswer answer(QString::fromStdString(m_media.File("part.h264")));
    EXPECT_TRUE(frame.OnCommand(ID_SECTION_EXPORT));
    // Section export offers only h264 files and all files.
    EXPECT_EQ(answer.Filters(), "h264 files (*.h264);;All Files (*)");
  }
  // The work runs on the background worker; its message comes when it ends.
  EXPECT_TRUE(WaitUntil([&] { return !frame.Tasks()->IsBusy(); }));
  // The completion box arrives only once the worker is done.
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Section Extraction Complete"), std::string("Section")));
  EXPECT_GT(fs::file_size(m_media.File("part.h264")), 0u);

  m_boxes.Clear();
  {
    CFileDialogAnswer answer(QString::fromStdString(m_media.File("whole.flv")));
    EXPECT_TRUE(frame.OnCommand(ID_FILE_EXPORT_FLV));
  }
  EXPECT_TRUE(WaitUntil([&] { return !frame.Tasks()->IsBusy(); }));
  const std::string flv = ReadWholeFile(m_media.File("whole.flv"));
  // The exported file starts with the three-byte FLV signature.
  EXPECT_EQ(flv.substr(0, 3), "FLV");
  // A manifest is written beside the export under its name plus ".manifest.json".
  EXPECT_TRUE(fs::exists(m_media.File("whole.flv.manifest.json")));
  // A finished FLV export shows no box.
  EXPECT_TRUE(m_boxes.Boxes().empty()) << "a finished FLV export says nothing";

  // The fixture holds no signature file; the box text starts with that reason, and any detail may
  // follow.
  EXPECT_TRUE(frame.OnCommand(ID_MISC_VERIFY_SIGNATURE));
  EXPECT_TRUE(WaitUntil([&] { return !frame.Tasks()->IsBusy(); }));
  EXPECT_EQ(m_boxes.Last().second, "Signature Verification");
  EXPECT_EQ(m_boxes.Last().first.rfind("Missing signature file", 0), 0u) << m_boxes.Last().first;
}

// Opening a scrambled recording brings up the Decryption dialog. The key entered there is stored,
// and playback follows.
TEST_F(MainFrameTest, ScrambledRecordingAsksForItsKeyThenPlays) {
  CMainFrame& frame = Make();
  const std::string media = CopyFixture("h264_mif2_scrambled", "10_00_00_1001_1.h264", m_media);
  const QString key = QString::fromStdString(FixtureKey());
  bool asked = false;
  // The driver answers the dialog with the fixture's key.
  DriveNextModalDialog([&](QDialog* d) {
    asked = d->windowTitle() == "Decryption";
    d->findChild<QLineEdit*>("DecryptionKey")->setText(key);
    ClickOK(d);
  });
  ASSERT_TRUE(frame.OpenMediaPath(U(media)));
  // The dialog comes from the opening work, so it is waited for.
  EXPECT_TRUE(WaitUntil([&] { return asked; }));
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Playing; }));
  // The stored key is exactly the text entered.
  EXPECT_EQ(frame.State().m_key.GetText(), FromQString(key));
}

// A key that does not unscramble the recording: nothing is built from it, the key dialog
// comes again and says why, and the right key then opens the recording with its full index.
TEST_F(MainFrameTest, WrongKeyAsksAgainAndWritesNothing) {
  // The fixture holds only the scrambled media, so any index or header beside it would have been
  // built by the window.
  CMainFrame& frame = Make();
  const std::string media = CopyFixture("h264_scrambled", "10_00_00_1001_1.h264", m_media);
  const std::string mif = m_media.File("10_00_00_1001_1.mif"), header = m_media.File("10_00_00_1001_1.header");
  // A key preset in the state, which does not unscramble this recording.
  frame.State().m_key.SetDecryptionKey(u"Schl\u00FCssal\u20AC\u5BC6");
  const QString key = QString::fromStdString(FixtureKey());
  bool asked = false, builtBeforeAsking = true;
  QString note;
  DriveNextModalDialog([&](QDialog* d) {
    asked = d->windowTitle() == "Decryption";
    // The note explains why the dialog came back.
    note = d->findChild<QLabel*>("KeyNote")->text();
    // Checked at the moment the dialog is up: no index or header may exist yet.
    builtBeforeAsking = fs::exists(mif) || fs::exists(header);
    d->findChild<QLineEdit*>("DecryptionKey")->setText(key);
    ClickOK(d);
  });
  ASSERT_TRUE(frame.OpenMediaPath(U(media)));
  ASSERT_TRUE(WaitUntil([&] { return asked; }));
  EXPECT_EQ(note, "The key does not unscramble this recording. Enter its key.");
  EXPECT_FALSE(builtBeforeAsking);
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Playing; }));
  // The plain copy of the same stream gives the expected count.
  const std::string plain = ReadWholeFile(kFixtures + "/h264_704/10_00_00_1001_1.h264");
  size_t units = 0;
  // Counts each occurrence of the four-byte marker, searching again from one byte past the
  // previous hit.
  for (size_t at = plain.find(std::string("\0\0\0\1", 4)); at != std::string::npos;
       at = plain.find(std::string("\0\0\0\1", 4), at + 1))
    ++units;
  // The index holds one record per counted unit plus the end record.
  EXPECT_EQ(frame.State().m_iFrameCount.load(), int32_t(units + 1));  // every unit and the end record
}

// A frame index cut short: the window says what is wrong and offers to build it anew; No
// plays what the index holds, Yes builds the whole index (beside the media, replacing the
// damaged one) and plays from it.
TEST_F(MainFrameTest, DamagedIndexIsOfferedForRebuilding) {
  // The damaged index is offered for rebuilding through a question. The first answer is No, then
  // AnswerQuestions(true) makes the next one Yes.
  CMainFrame& frame = Make();
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  const std::string mif = m_media.File("10_00_00_1001_1.mif");
  // Trace: the index is a 4-byte head followed by 21-byte records, so 4 + 21 × 5 = 109 bytes keeps
  // five records and no end record.
  fs::resize_file(mif, 4 + 21 * 5);
  ASSERT_TRUE(frame.OpenMediaPath(U(media)));
  // The question is asked on a later event-loop pass, so the test waits for it.
  ASSERT_TRUE(WaitUntil([&] { return !m_boxes.Questions().empty(); }));
  const std::string question = m_boxes.Questions().back().first;
  // The question names the index path and its record count first.
  EXPECT_EQ(question.rfind("The frame index " + mif + " is damaged: its 5 records cover ", 0), 0u) << question;
  EXPECT_NE(question.find("end without an end record"), std::string::npos) << question;
  // After No, the five records that remain are played as they are.
  EXPECT_EQ(frame.State().m_iFrameCount.load(), 5);
  // The file keeps its 109 bytes.
  EXPECT_EQ(fs::file_size(mif), 4u + 21 * 5) << "No leaves the index alone";

  // From here on, questions are answered Yes.
  m_boxes.AnswerQuestions(true);
  ASSERT_TRUE(frame.OpenMediaPath(U(media)));
  // Rebuilding reads the whole media, so up to 30 seconds are allowed.
  ASSERT_TRUE(WaitUntil([&] { return frame.State().m_iFrameCount.load() > 5; }, 30000));
  // The second open asked once more about the still-damaged index; the rebuilt index raised no
  // third question.
  EXPECT_EQ(m_boxes.Questions().size(), 2u) << "the rebuilt index is whole: no further question";
  // The index beside the media is the rebuilt one: whole records, ending with the end record
  // at the end of the media.
  const std::string rebuilt = ReadWholeFile(mif);
  // A whole index is the 4-byte head plus complete 21-byte records.
  ASSERT_EQ((rebuilt.size() - 4) % 21, 0u);
  // The record count in the file equals the window's frame count.
  EXPECT_EQ(int32_t((rebuilt.size() - 4) / 21), frame.State().m_iFrameCount.load());
  // The last 21 bytes are decoded as a record.
  const SIndexRecord last = DecodeIndexRecord(1, reinterpret_cast<const uint8_t*>(rebuilt.data()) + rebuilt.size() - 21);
  EXPECT_EQ(last.iType, irtEnd);
  // The end record's offset equals the media size, so it closes the whole file.
  EXPECT_EQ(last.uiOffset, fs::file_size(media));
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Playing; }));
}

// Files that are no recording: the window says what is wrong with each, and plays nothing.
TEST_F(MainFrameTest, FilesThatAreNoRecordingSayWhy) {
  // Each file fails in its own way, and the box names the path and the reason.
  CMainFrame& frame = Make();
  WriteWholeFile(m_media.File("empty.h264"), "");
  // Filler bytes under an .flv name that hold no media.
  WriteWholeFile(m_media.File("random.flv"), std::string(20000, '\x5a'));
  // A folder whose name looks like a media file.
  fs::create_directory(m_media.File("folder.h264"));
  struct SCase {
    const char* name;
    const char* why;
  };
  const SCase cases[] = {
      {"empty.h264", "the file is empty; there is nothing to play."},
      {"random.flv", "the file does not hold flv media."},
      {"folder.h264", "it is a folder, not a media file."},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_boxes.Clear();
    // OpenMediaPath accepts each path; the failure is found later and reported with a box.
    ASSERT_TRUE(frame.OpenMediaPath(U(m_media.File(c.name))));
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes.Boxes().empty(); }));
    EXPECT_EQ(m_boxes.Last(),
              std::make_pair("Cannot open " + m_media.File(c.name) + ": " + c.why, std::string("KOV AV Player")));
    // None of them reaches Playing.
    EXPECT_NE(frame.State().m_ePlaybackState.load(), PlaybackState::Playing);
  }
}

// Events of the recording's device fill the list. Clicking a row moves playback to that event's
// time.
TEST_F(MainFrameTest, EventsOfTheDeviceFillThePaneAndAClickMovesThere) {
  CMainFrame& frame = Make();
  // Wide enough for the events pane to be shown.
  frame.resize(900, 600);
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  WriteWholeFile(m_media.File("EventsLog_test.txt"),
                 kTwoEventsOfDevice1001);
  ASSERT_TRUE(OpenAndWaitForPlaying(media));
  // The event of device 42 is left out, so two rows remain.
  ASSERT_TRUE(WaitUntil([&] { return frame.EventRowCount() == 2; }));
  QTableView* list = frame.EventsList();
  QTest::qWait(20);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "2026/03/15 10:00:01");
  EXPECT_EQ(list->model()->index(1, 1).data().toString(), "Zone Entry");
  // Row 1 carries 1 under Qt::UserRole.
  EXPECT_EQ(list->model()->index(1, 0).data(Qt::UserRole).toInt(), 1);
  EXPECT_EQ(frame.Splitter()->sizes().last(), 250);

  // The second event lies two seconds into the open recording: the agent goes there.
  emit list->clicked(list->model()->index(1, 0));
  // The second event is 2 seconds after the start; at 40 ms a picture that is picture 50.
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 50; }));
  EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Last().first;

  // A narrow window shows the media view alone.
  frame.resize(450, 600);
  QTest::qWait(50);
  EXPECT_FALSE(list->isVisible());
}

TEST_F(MainFrameTest, WithTheEventsOptionOffNoEventsAreLoaded) {
  // The settings file is written before the window exists, so the window starts with the events
  // log turned off.
  fs::create_directories(m_home.File("config/KOV"));
  WriteWholeFile(m_home.File("config/KOV/QuillonSettings.xml"),
                 "<kov:QuillonSettings kov:DisplayEventsLog=\"False\" kov:OriginalAspectRatio=\"False\"/>");
  CMainFrame& frame = Make();
  EXPECT_FALSE(frame.Options().DisplayEventsLog);
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  WriteWholeFile(m_media.File("EventsLog_test.txt"),
                 "2026/03/15 10:00:01 <kov:CaptureDeviceEvent kov:Type=\"Device Connected\" kov:DeviceID=\"1001\"/>\r\n");
  ASSERT_TRUE(OpenAndWaitForPlaying(media));
  // Time for any event loading to have happened.
  QTest::qWait(100);
  // No rows are loaded and the list stays hidden, even with an events file beside the recording.
  EXPECT_EQ(frame.EventRowCount(), 0);
  EXPECT_FALSE(frame.EventsList()->isVisible());
}

// Each bad input ends in a box or a refusal, and the window stays usable afterwards.
TEST_F(MainFrameTest, BadInputNeverCrashesTheWindow) {
  CMainFrame& frame = Make();
  // A media type without an index builder and without an index: "Missing Frames Index".
  WriteWholeFile(m_media.File("clip.avi"), std::string(4096, '\x5a'));
  ASSERT_TRUE(frame.OpenMediaPath(U(m_media.File("clip.avi"))));
  EXPECT_TRUE(WaitUntil([&] { return !m_boxes.Boxes().empty(); }));
  // This media type has no index builder, so a missing index is reported instead of being built.
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Missing Frames Index"), std::string("KOV AV Player")));
  EXPECT_NE(frame.State().m_ePlaybackState.load(), PlaybackState::Playing);

  // A file that is not there, and a description that is nonsense.
  m_boxes.Clear();
  // A missing file is accepted at this stage; no outcome is awaited for it.
  ASSERT_TRUE(frame.OpenMediaPath(U(m_media.File("absent.flv"))));
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  // A cut-off description with a negative frame rate; the recording still plays.
  WriteWholeFile(m_media.File("10_00_00_1001_1.mfd"), "<kov:MediaFileDescription><kov:FrameRate>-7</");
  ASSERT_TRUE(frame.OpenMediaPath(U(media)));
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Playing; }));

  // A wrong key, with the index of the plain recording still beside it: the key is refused
  // (it would play garbage under that index), the key dialog comes, Cancel leaves the window.
  const std::string scrambled = CopyFixture("h264_scrambled", "10_00_00_1001_1.h264", m_media);
  // With a wrong key, that index would play garbage, so the key is refused and the dialog is
  // raised instead.
  frame.State().m_key.SetDecryptionKey(u"wrong key");
  bool asked = false;
  DriveNextModalDialog([&](QDialog* d) {
    asked = d->windowTitle() == "Decryption";
    // Cancel gives up on this recording and leaves the window open.
    d->reject();
  });
  ASSERT_TRUE(frame.OpenMediaPath(U(scrambled)));
  EXPECT_TRUE(WaitUntil([&] { return asked; }));
  EXPECT_TRUE(frame.isVisible());
  // Commands still work after the refused open.
  EXPECT_TRUE(frame.OnCommand(ID_SECTION_SET_START));
}

// ---------------------------------------------------------------------------------------
// With the real plug-in

TEST_F(MainFrameTest, PluginPlaysTheRecordingAndClosingEndsPlayback) {
  // The test is skipped when the build produced no player plug-in file.
  if (!fs::exists(kProgramFolder + "/Lumetra.mpl")) GTEST_SKIP() << "no Lumetra.mpl in this build";
  // The build's program folder is passed, with plug-ins on, so the player is loaded.
  CMainFrame& frame = Make(/*plugins=*/true, kProgramFolder);
  ASSERT_TRUE(frame.HasPlayer());
  // The minimal severity is set to lsUndefined, so the decoder's messages are stored and can reach
  // the viewer.
  frame.LogRecorder()->m_eMinimalSeverity = lsUndefined;
  CQuillonView* video = frame.MediaView()->VideoWindow();
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("flv", "10_00_00_1003_1.flv", m_media)));
  // PictureCount counts pictures the video window has shown.
  ASSERT_TRUE(WaitUntil([&] { return video->PictureCount() > 5; }));
  // A picture of the test pattern is on screen, not the blue background.
  QImage shown = video->grab().toImage();
  QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
  // The centre is no longer the blue background once pictures arrive.
  EXPECT_NE(centre, QColor(0, 0, 255));
  const int before = video->PictureCount();
  // The count keeps rising while playing.
  EXPECT_TRUE(WaitUntil([&] { return video->PictureCount() > before + 10; })) << "pictures keep coming";

  // A damaged recording makes the decoder complain; its messages reach the log viewer.
  CTempFolder damagedFolder;
  // The copy goes into a separate folder, so the first recording stays as it was.
  const std::string damaged = CopyFixture("flv", "10_00_00_1003_1.flv", damagedFolder);
  {
    std::string bytes = ReadWholeFile(damaged);
    // Every seventh byte from a quarter to half of the file is overwritten with its offset times
    // 131, truncated to a char.
    for (size_t i = bytes.size() / 4; i < bytes.size() / 2; i += 7) bytes[i] = static_cast<char>(i * 131);
    WriteWholeFile(damaged, bytes);
  }
  // The viewer is opened first, so it receives the messages as they come.
  ASSERT_TRUE(frame.OnCommand(ID_VIEW_MESSAGES_LOG));
  ASSERT_TRUE(frame.OpenMediaPath(U(damaged)));
  EXPECT_TRUE(WaitUntil([&] { return frame.LogViewer()->Tree()->topLevelItemCount() > 0; }, 8000))
      << "stored " << frame.LogRecorder()->GetTotalCount();
  // The first stored message is printed to help diagnose failures.
  if (frame.LogViewer()->Tree()->topLevelItemCount() > 0)
    std::printf("first plug-in message: %s\n", frame.LogViewer()->Tree()->topLevelItem(0)->text(0).toUtf8().constData());

  const auto start = std::chrono::steady_clock::now();
  // The time from Close until the agent ends is stored as the close_ms property of the test
  // result.
  EXPECT_TRUE(frame.OnCommand(ID_FILE_CLOSE));
  EXPECT_TRUE(frame.Agent()->Wait(5000));
  const auto took = std::chrono::steady_clock::now() - start;
  RecordProperty("close_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(frame.Agent()->GetExitCode(), 0u);
}

// ---------------------------------------------------------------------------------------
// The picture on screen, keyboard, drag and drop, recent files, snapshot

namespace {

// Reads the text of the status-bar label showing the picture's clock time and number.
QString StatusText(CMainFrame& frame) { return frame.PictureStatus()->text(); }

}  // namespace

// The status text is the clock time of the picture, then "Picture n / total". n counts from 1, and
// the total leaves out the end record.
TEST_F(MainFrameTest, StatusBarShowsTheClockTimeOfThePictureAndFollowsSeeks) {
  CMainFrame& frame = Make();
  // The label is empty while nothing is open.
  EXPECT_EQ(StatusText(frame), "") << "nothing open";
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media)));
  // Without a player nothing is buffered: the picture is that of the agent's frame (0 after
  // open). 75 pictures: the end record is none.
  EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) == "2026/03/15 10:00:00.000   Picture 1 / 75"; }))
      << StatusText(frame).toStdString();

  DriveNextModalDialog([](QDialog* d) {
    d->findChild<QLineEdit*>("GoToTime")->setText("10:00:02");
    ClickOK(d);
  });
  ASSERT_TRUE(frame.OnCommand(ID_EFFECTS_GO_TO_TIME));
  // Trace: frame 50 is 2 seconds in and reads as picture 51.
  EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) == "2026/03/15 10:00:02.000   Picture 51 / 75"; }))
      << StatusText(frame).toStdString();

  // A released thumb at 500: picture 37, whose time stamp is 37 x 40 ms.
  frame.OnTrackbarScroll(TB_THUMBPOSITION, 500);
  // Trace: picture 37 × 40 ms = 1.480 s, shown as picture 38.
  EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) == "2026/03/15 10:00:01.480   Picture 38 / 75"; }))
      << StatusText(frame).toStdString();

  // Pausing and a new speed leave the picture (and so the clock) where it is.
  ASSERT_TRUE(frame.OnCommand(ID_PLAYBACK_PAUSE));
  ASSERT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Paused; }));
  // Speed is changed directly in the state; neither this nor Pause moves the picture.
  frame.State().m_dSpeedFactor = 4.0;
  // Time for any refresh that would change the label.
  QTest::qWait(300);
  EXPECT_EQ(StatusText(frame), "2026/03/15 10:00:01.480   Picture 38 / 75");
}

// The legacy index holds no time stamps, so the clock is the frame number divided by the frame
// rate.
TEST_F(MainFrameTest, StatusBarClockOfALegacyIndexCountsFramesAtTheFrameRate) {
  CMainFrame& frame = Make();
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("h264_index", "10_00_00_1001_1.h264", m_media)));
  ASSERT_FALSE(frame.State().OpenedRecording()->m_bIndexHasTimestamps);
  frame.OnTrackbarScroll(TB_THUMBPOSITION, 500);  // picture 37 at 25 pictures a second
  // Trace: 37 / 25 = 1.48 s, the same time the stamped index gives.
  EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) == "2026/03/15 10:00:01.480   Picture 38 / 75"; }))
      << StatusText(frame).toStdString();
}

// Each command's shortcut is checked first; the keys are then sent to the active window and act
// like the commands.
TEST_F(MainFrameTest, KeyboardShortcuts) {
  CMainFrame& frame = Make();
  struct Binding {
    int32_t id;
    const char* keys;
  } bindings[] = {
      {ID_PLAYBACK_PLAY_PAUSE, "Space"}, {ID_PLAYBACK_BACK_5S, "Left"}, {ID_PLAYBACK_FORWARD_5S, "Right"},
      {ID_EFFECTS_GO_TO_TIME, "Ctrl+G"}, {ID_FILE_SAVE_SNAPSHOT, "Ctrl+S"}, {ID_VIEW_FULL_SCREEN, "F11"},
      {ID_FILE_OPEN, "Ctrl+O"}, {ID_PLAYBACK_PREVIOUS_FRAME, ","}, {ID_PLAYBACK_NEXT_FRAME, "."},
  };
  for (const Binding& b : bindings) EXPECT_EQ(frame.CommandAction(b.id)->shortcut(), QKeySequence(b.keys)) << b.keys;

  // Key clicks reach the window only once it is active.
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  // Without a recording the keys do nothing harmful.
  QTest::keyClick(&frame, Qt::Key_Right);
  QTest::keyClick(&frame, Qt::Key_Space);
  EXPECT_EQ(frame.State().m_ePlaybackState.load(), PlaybackState::None);

  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media)));
  auto stateIs = [&](PlaybackState s) { return WaitUntil([&] { return frame.State().m_ePlaybackState.load() == s; }); };
  // Space pauses while playing and plays while paused.
  QTest::keyClick(&frame, Qt::Key_Space);
  EXPECT_TRUE(stateIs(PlaybackState::Paused));
  QTest::keyClick(&frame, Qt::Key_Space);
  EXPECT_TRUE(stateIs(PlaybackState::Playing));

  // Five seconds on from 0 would pass the end (3.04 s): the last second is as far as it goes.
  QTest::keyClick(&frame, Qt::Key_Right);
  // From the start, 5 s would pass the 3.04 s end (76 records × 40 ms), so the move stops at frame
  // 75.
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 75; }));
  // A search past the end does not stop playback.
  EXPECT_EQ(frame.State().m_ePlaybackState.load(), PlaybackState::Playing) << "not stopped by a failed search";
  QTest::keyClick(&frame, Qt::Key_Left);
  // Five seconds back from frame 75 would fall before the start, so the move stops at frame 0.
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 0; }));

  // Ctrl+G: the Go to time dialog.
  DriveNextModalDialog([](QDialog* d) {
    d->findChild<QLineEdit*>("GoToTime")->setText("10:00:02");
    ClickOK(d);
  });
  // Ctrl+G opens the same Go to time dialog as the menu.
  QTest::keyClick(&frame, Qt::Key_G, Qt::ControlModifier);
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 50; }));
  // The modal dialog took focus, so the window is activated again before more keys are sent.
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame)) << "back from the dialog";

  // Ctrl+S without a player: nothing to save.
  QTest::keyClick(&frame, Qt::Key_S, Qt::ControlModifier);
  // Without a player there is no decoded picture, so Save Snapshot shows only this box.
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("No picture to save"), std::string("Save Snapshot")));

  // Period while playing pauses; without a player that can hold a picture nothing is held.
  ASSERT_EQ(frame.State().m_ePlaybackState.load(), PlaybackState::Playing);
  // Next frame while playing first pauses.
  QTest::keyClick(&frame, Qt::Key_Period);
  EXPECT_TRUE(stateIs(PlaybackState::Paused));
  // -1 means no held picture; without a player that can hold one, none is held.
  EXPECT_EQ(frame.State().m_iHeldFrame.load(), -1);

  // F11: the video alone, and back.
  QTest::keyClick(&frame, Qt::Key_F11);
  EXPECT_TRUE(frame.IsVideoFullScreen());
  EXPECT_FALSE(frame.menuBar()->isVisible());
  EXPECT_FALSE(frame.ToolBar()->isVisible());
  EXPECT_FALSE(frame.statusBar()->isVisible());
  QTest::keyClick(&frame, Qt::Key_F11);
  EXPECT_FALSE(frame.IsVideoFullScreen());
  EXPECT_TRUE(frame.menuBar()->isVisible());
  EXPECT_TRUE(frame.ToolBar()->isVisible());
  EXPECT_TRUE(frame.statusBar()->isVisible());
}

// With a legacy index, five seconds is five times the frame rate in frames, and the move is held
// within pictures 0 to 74.
TEST_F(MainFrameTest, LeftAndRightWithALegacyIndexStepByTheFrameRate) {
  CMainFrame& frame = Make();
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("h264_index", "10_00_00_1001_1.h264", m_media)));
  // Trace: at 10 frames a second, 5 s is 50 frames.
  frame.State().m_iFrameRate = 10;  // five seconds = 50 frames
  ASSERT_TRUE(frame.OnCommand(ID_PLAYBACK_FORWARD_5S));
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 50; }));
  // 50 + 50 = 100 is past the last picture, 74, so the move stops there.
  ASSERT_TRUE(frame.OnCommand(ID_PLAYBACK_FORWARD_5S));
  // Pictures 0..74 (the end record is none): the last picture at most.
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 74; })) << "the last picture at most";
  // 74 − 50 = 24.
  ASSERT_TRUE(frame.OnCommand(ID_PLAYBACK_BACK_5S));
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_iCurrentFrame.load() == 24; }));
}

// Drops take only local files: the enter event is refused when no local file is offered, and the
// drop opens the first local file.
TEST_F(MainFrameTest, DroppedFilesOpen) {
  CMainFrame& frame = Make();
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  auto drag = [&](const QList<QUrl>& urls, bool drop) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    // When the enter event is refused, no drop follows, and the lambda reports the refusal.
    if (!enter.isAccepted() || !drop) return enter.isAccepted();
    QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &dropped);
    return dropped.isAccepted();
  };
  // A web address alone is refused.
  EXPECT_FALSE(drag({QUrl("https://example.com/a.flv")}, true)) << "only local files";
  // An empty list is refused as well.
  EXPECT_FALSE(drag({}, true));
  EXPECT_EQ(frame.State().m_ePlaybackState.load(), PlaybackState::None);

  // The first local file of the drop is opened.
  EXPECT_TRUE(drag({QUrl("https://example.com/a.flv"), QUrl::fromLocalFile(QString::fromStdString(media)),
                    QUrl::fromLocalFile("/nonexistent/b.flv")}, true));
  EXPECT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Playing; }));
  EXPECT_EQ(frame.State().OpenedRecording()->m_wsFullPath, U(media));

  // A description opens its recording; a path without an extension is a bad name.
  CTempFolder other;
  const std::string otherMedia = CopyFixture("h264_index", "10_00_00_1001_1.h264", other);
  // Dropping a description file opens the media of its recording.
  EXPECT_TRUE(drag({QUrl::fromLocalFile(QString::fromStdString(other.File("10_00_00_1001_1.mfd")))}, true));
  EXPECT_TRUE(WaitUntil([&] { return frame.State().OpenedRecording()->m_wsFullPath == U(otherMedia); }));
  // The drop is accepted, but the path has no extension, so the open shows Bad File Name.
  EXPECT_TRUE(drag({QUrl::fromLocalFile("/tmp/no_extension")}, true));
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Bad File Name"), std::string("KOV AV Player")));
}

// The list keeps the 10 most recent paths, newest first. It survives in the settings file, and
// choosing an entry reopens that path and moves it to the front.
TEST_F(MainFrameTest, RecentFilesAreKeptInTheSettingsFileAndReopen) {
  std::vector<std::string> paths;
  {
    CMainFrame& frame = Make();
    // The menu is disabled while the list is empty.
    EXPECT_FALSE(frame.RecentFilesMenu()->isEnabled()) << "nothing opened yet";
    for (int i = 0; i < 12; ++i) {
      // Each a path of its own (the agent needs none of them to exist for the list).
      paths.push_back(m_media.File("r" + std::to_string(i) + ".h264"));
      // The paths are added to the list even though the files do not exist.
      ASSERT_TRUE(frame.OpenMediaPath(U(paths.back())));
    }
    // Twelve opens keep ten paths; the two oldest, paths 0 and 1, drop out.
    ASSERT_EQ(frame.RecentFiles().size(), 10u);
    EXPECT_EQ(frame.RecentFiles().front(), U(paths[11]));
    QList<QAction*> items = frame.RecentFilesMenu()->actions();
    ASSERT_EQ(items.size(), 10);
    // Entries are numbered &1 to &9 and then &0, so the tenth entry, paths[2], reads "&0".
    EXPECT_EQ(items[0]->text(), "&1 " + QString::fromStdString(paths[11]));
    EXPECT_EQ(items[9]->text(), "&0 " + QString::fromStdString(paths[2]));
    // Each entry's object name is its command number, counting from ID_FILE_MRU_FIRST.
    EXPECT_EQ(items[0]->objectName(), QString::number(ID_FILE_MRU_FIRST));
  }
  m_frame.reset();
  // A new window reads the list back; choosing an entry opens it and moves it to the front.
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  {
    CMainFrame& frame = Make();
    // The new window starts with the saved list.
    ASSERT_EQ(frame.RecentFiles().size(), 10u);
    EXPECT_EQ(frame.RecentFiles()[0], U(paths[11]));
    ASSERT_TRUE(frame.OpenMediaPath(U(media)));
    ASSERT_TRUE(frame.OpenMediaPath(U(paths[11])));
    // Opening paths[11] again moves it to the front, which pushes media to second place.
    EXPECT_EQ(frame.RecentFiles()[1], U(media));
    // Triggering the second entry opens media.
    frame.RecentFilesMenu()->actions()[1]->trigger();
    EXPECT_TRUE(WaitUntil([&] {
      return frame.State().OpenedRecording()->m_wsFullPath == U(media) &&
             frame.State().m_ePlaybackState.load() == PlaybackState::Playing;
    }));
    // The reopened path moves back to the front, and the menu is rebuilt to match.
    EXPECT_EQ(frame.RecentFiles()[0], U(media));
    EXPECT_EQ(frame.RecentFilesMenu()->actions()[0]->text(), "&1 " + QString::fromStdString(media));
    // One past the last entry's number is not a command.
    EXPECT_FALSE(frame.OnCommand(ID_FILE_MRU_LAST + 1));
  }
  const std::string settings = ReadWholeFile(m_home.File("config/KOV/QuillonSettings.xml"));
  // Recent paths are saved as RecentFile elements with a Path attribute.
  EXPECT_NE(settings.find("kov:RecentFile kov:Path=\"" + media + "\""), std::string::npos) << settings;
}

// The snapshot is the paused picture at its decoded 704 by 576 size. It is compared with ffmpeg's
// own decoding of the same stream.
TEST_F(MainFrameTest, SnapshotSavesThePictureOnScreenAtItsDecodedSize) {
  if (!fs::exists(kProgramFolder + "/Lumetra.mpl")) GTEST_SKIP() << "no Lumetra.mpl in this build";
  CMainFrame& frame = Make(/*plugins=*/true, kProgramFolder);
  ASSERT_TRUE(frame.HasPlayer());
  CQuillonView* video = frame.MediaView()->VideoWindow();
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("flv", "10_00_00_1003_1.flv", m_media)));
  ASSERT_TRUE(WaitUntil([&] { return video->PictureCount() > 5; }));
  ASSERT_TRUE(frame.OnCommand(ID_PLAYBACK_PAUSE));
  ASSERT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Paused; }));
  // Time for the paused player to settle on one picture.
  QTest::qWait(300);

  // The proposed name: beside the media, device and clock time of the picture.
  const QString proposed = frame.SnapshotDefaultPath();
  // The proposed name starts in the media folder, followed by the device number and the picture's
  // clock time; it ends in .png.
  EXPECT_TRUE(proposed.startsWith(QString::fromStdString(m_media.Path()) + "/1003_20260315_10000"))
      << proposed.toStdString();
  EXPECT_TRUE(proposed.endsWith(".png"));

  struct Case {
    const char* name;
    const char* format;
  } cases[] = {{"shot.png", "png"}, {"shot.jpg", "jpg"}};
  for (const Case& c : cases) {
    const std::string path = m_media.File(c.name);
    {
      CFileDialogAnswer answer(QString::fromStdString(path));
      ASSERT_TRUE(frame.OnCommand(ID_FILE_SAVE_SNAPSHOT));
      // The save dialog offers at least PNG; the chosen extension decides the format written.
      EXPECT_TRUE(answer.Filters().contains("*.png")) << c.name;
    }
    EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Last().first;
    QImage saved(QString::fromStdString(path), c.format);
    ASSERT_FALSE(saved.isNull()) << c.name;
    // The saved picture has the decoded size, whatever the window's size.
    EXPECT_EQ(saved.size(), QSize(704, 576)) << "decoded size, not the window's";
  }

  // The PNG is one of the stream's pictures as ffmpeg decodes them (the paused player shows
  // one of them; which one depends on how far it got).
  const std::string raw = m_media.File("frames.rgb");
  // ffmpeg must be on PATH. It writes every picture as raw RGB, 3 bytes a pixel, into one file.
  const std::string command = "ffmpeg -v error -y -i '" + m_media.File("10_00_00_1003_1.flv") +
                              "' -an -f rawvideo -pix_fmt rgb24 '" + raw + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string frames = ReadWholeFile(raw);
  const QImage shot = QImage(QString::fromStdString(m_media.File("shot.png"))).convertToFormat(QImage::Format_RGB888);
  // 704 × 576 × 3 = 1,216,512 bytes a picture.
  const size_t frameBytes = 704 * 576 * 3;
  ASSERT_GE(frames.size(), frameBytes);
  double best = 0;
  // Each whole picture in the raw file is compared with the snapshot, row by row.
  for (size_t start = 0; start + frameBytes <= frames.size(); start += frameBytes) {
    double squares = 0;
    for (int y = 0; y < 576; ++y) {
      const uchar* line = shot.constScanLine(y);
      const char* ref = frames.data() + start + static_cast<size_t>(y) * 704 * 3;
      for (int x = 0; x < 704 * 3; ++x) {
        // The difference of one colour byte; the raw byte is read as unsigned.
        const double d = static_cast<double>(line[x]) - static_cast<unsigned char>(ref[x]);
        squares += d * d;
      }
    }
    const double mse = squares / static_cast<double>(frameBytes);
    // PSNR = 10 log10(255² / MSE). An exact match, with MSE 0, counts as 99 instead of an infinite
    // value. The best match over all pictures is kept.
    best = std::max(best, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
  }
  std::printf("snapshot: best PSNR %.1f dB\n", best);
  // Worked: 35 dB means an MSE below 65025 / 10^3.5, about 20.6.
  EXPECT_GT(best, 35.0) << "best PSNR against ffmpeg's pictures";
}

// ---------------------------------------------------------------------------------------
// Event marks and the clock on the trackbar

namespace {

// Where the thumb's centre is at `value`, by the style's own geometry of the slider.
int ThumbCentreAt(QSlider* slider, int value) {
  // The option copies the slider's range and sets its position to `value`. The style then places
  // the handle exactly as it would paint it.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = Qt::Horizontal;
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  // Both the position and the value are set, so the handle rect reflects `value`.
  option.sliderPosition = option.sliderValue = value;
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  // The centre x of the handle rect is returned.
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center().x();
}

}  // namespace

// Events within the recording are drawn as marks at their picture's trackbar position. The tooltip
// there gives that picture's clock time and the event.
TEST_F(MainFrameTest, EventsOfTheRecordingAreMarkedOnTheTrackbarWithTheirTimes) {
  CMainFrame& frame = Make();
  frame.resize(900, 600);
  // 75 pictures from 10:00:00, 40 ms apart: 10:00:01 is picture 25, 10:00:02 picture 50.
  const std::string media = CopyFixture("h264_mif1", "10_00_00_1001_1.h264", m_media);
  // A third event at 9 seconds lies past the 3-second recording, so it gets no mark.
  WriteWholeFile(m_media.File("EventsLog_test.txt"),
                 std::string(kTwoEventsOfDevice1001) +
                     "2026/03/15 10:00:09 <kov:CaptureDeviceEvent kov:Type=\"User Event\" kov:DeviceID=\"1001\"/>\r\n");
  ASSERT_TRUE(OpenAndWaitForPlaying(media));
  CTrackbar* trackbar = frame.MediaView()->Trackbar();
  ASSERT_TRUE(WaitUntil([&] { return trackbar->Marks().size() == 2; })) << trackbar->Marks().size();
  struct { double position; const char* text; const char* clock; } expected[] = {
      {25 * 1000.0 / 74, "2026/03/15 10:00:01  Device Connected", "2026/03/15 10:00:01.000"},
      {50 * 1000.0 / 74, "2026/03/15 10:00:02  Zone Entry", "2026/03/15 10:00:02.000"}};
  const QImage painted = trackbar->grab().toImage();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_NEAR(trackbar->Marks()[i].dPosition, expected[i].position, 1e-6);
    EXPECT_EQ(trackbar->Marks()[i].text.toStdString(), expected[i].text);
    // Drawn where the thumb stands for that picture.
    const int x = ThumbCentreAt(trackbar, static_cast<int>(std::lround(expected[i].position)));
    bool drawn = false;
    // A mark counts as drawn if any pixel within 2 pixels of that x, in any row, has the mark
    // colour (255, 140, 0).
    for (int dx = -2; dx <= 2 && !drawn; ++dx)
      for (int y = 0; y < painted.height() && !drawn; ++y)
        drawn = painted.pixelColor(x + dx, y) == QColor(255, 140, 0);
    EXPECT_TRUE(drawn) << "no mark near x " << x;
    // The tooltip there: the clock of that picture, then the event.
    const QStringList lines = trackbar->ToolTipAt(QPoint(x, trackbar->height() / 2)).split('\n');
    ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0].toStdString(), expected[i].clock);
    EXPECT_EQ(lines[1].toStdString(), expected[i].text);
  }
  // Anywhere else only the clock: at the end the last picture, 74 x 40 ms in.
  const QPoint end(ThumbCentreAt(trackbar, 1000), trackbar->height() / 2);
  EXPECT_EQ(trackbar->ToolTipAt(end).toStdString(), "2026/03/15 10:00:02.960");
  // A hover shows it.
  QHelpEvent hover(QEvent::ToolTip, end, trackbar->mapToGlobal(end));
  QApplication::sendEvent(trackbar, &hover);
  EXPECT_EQ(QToolTip::text().toStdString(), "2026/03/15 10:00:02.960");
  QToolTip::hideText();

  // Another recording without events has no marks.
  CTempFolder other;
  // The other folder has no events file, so opening from it clears the marks.
  ASSERT_TRUE(OpenAndWaitForPlaying(CopyFixture("h264_mif1", "10_00_00_1001_1.h264", other)));
  EXPECT_TRUE(WaitUntil([&] { return trackbar->Marks().empty(); }));
}

// ---------------------------------------------------------------------------------------
// Small things a new user meets

TEST_F(MainFrameTest, ReadyComesBackAfterAMenuStatusTip) {
  // The Ready label hides while a non-empty status tip is shown and returns when the tip is empty.
  CMainFrame& frame = Make();
  QLabel* ready = frame.statusBar()->findChild<QLabel*>("ReadyStatus");
  ASSERT_NE(ready, nullptr);
  // What a menu sends while the pointer moves over its entries and leaves them.
  for (const char* tip : {"Opens a recording", "", "Another tip", ""}) {
    QStatusTipEvent event(QString::fromUtf8(tip));
    QApplication::sendEvent(&frame, &event);
    // Visible exactly when the tip is the empty string.
    EXPECT_EQ(ready->isVisible(), *tip == '\0') << "tip '" << tip << "'";
  }
  EXPECT_EQ(ready->text(), "Ready");
}

// The toolbar's own toggle action in the context menu and View / Toolbar stay in step, in both
// directions.
TEST_F(MainFrameTest, ToolbarHiddenFromTheContextMenuUnticksViewToolbar) {
  CMainFrame& frame = Make();
  // createPopupMenu returns a new menu that the caller owns, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(frame.createPopupMenu());
  ASSERT_NE(menu, nullptr);
  QAction* entry = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "Toolbar") entry = a;
  ASSERT_NE(entry, nullptr) << "the context menu lists the toolbar";
  entry->trigger();
  EXPECT_FALSE(frame.ToolBar()->isVisible());
  EXPECT_FALSE(frame.CommandAction(ID_VIEW_TOOLBAR)->isChecked());
  entry->trigger();
  EXPECT_TRUE(frame.ToolBar()->isVisible());
  EXPECT_TRUE(frame.CommandAction(ID_VIEW_TOOLBAR)->isChecked());
  // And the other way: View / Toolbar moves the context menu's tick.
  frame.CommandAction(ID_VIEW_TOOLBAR)->trigger();
  // Hiding the bar through the View command unticks the context menu's entry too.
  EXPECT_FALSE(frame.ToolBar()->toggleViewAction()->isChecked());
}

// No two entries of a menu (submenus included) share their Alt letter, nor two menus of
// the menu bar.
TEST_F(MainFrameTest, EveryMenuHasDistinctMnemonics) {
  // Checks mnemonic clashes among the menu bar's titles and, for each top-level menu, among its
  // own entries.
  CMainFrame& frame = Make();
  auto mnemonic = [](const QString& text) {
    const int at = text.indexOf('&');
    // The letter after the first '&', lowercased; a text with no '&', or one ending in '&', has
    // none.
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
  };
  std::vector<std::pair<QString, QList<QAction*>>> menus = {{"menu bar", frame.menuBar()->actions()}};
  for (QAction* top : frame.menuBar()->actions())
    if (top->menu()) menus.push_back({top->text(), top->menu()->actions()});
  // The menu bar itself plus at least six menus.
  ASSERT_GE(menus.size(), 7u);
  for (const auto& [name, actions] : menus) {
    std::map<QChar, QString> seen;
    for (QAction* a : actions) {
      const QChar letter = mnemonic(a->text());
      if (letter.isNull()) continue;
      // emplace fails on a letter already taken, and the message names both texts.
      EXPECT_TRUE(seen.emplace(letter, a->text()).second)
          << name.toStdString() << ": '" << a->text().toStdString() << "' and '" << seen[letter].toStdString() << "'";
    }
  }
}

// Keep pitch depends on a player module: it is disabled without one, and with one it starts
// ticked. Its tick is the inverse of the agent's mpoSpeedChangesPitch flag.
TEST_F(MainFrameTest, KeepPitchIsOnByDefaultAndReachesThePlayerOptions) {
  {
    CMainFrame& frame = Make();
    // The window is destroyed at the end of this scope, before any skip below.
    EXPECT_FALSE(frame.CommandAction(ID_EFFECTS_KEEP_PITCH)->isEnabled()) << "no player module: nothing to keep";
  }
  if (!fs::exists(kProgramFolder + "/Lumetra.mpl")) GTEST_SKIP() << "no Lumetra.mpl in this build";
  CMainFrame& frame = Make(/*plugins=*/true, kProgramFolder);
  QAction* keepPitch = frame.CommandAction(ID_EFFECTS_KEEP_PITCH);
  ASSERT_TRUE(keepPitch->isEnabled());
  EXPECT_TRUE(keepPitch->isChecked());
  // Ticked means the flag is clear.
  EXPECT_EQ(frame.Agent()->PlayerOptions() & mpoSpeedChangesPitch, 0);
  keepPitch->trigger();
  EXPECT_FALSE(keepPitch->isChecked());
  // Unticking sets the flag, and the next trigger clears it again.
  EXPECT_EQ(frame.Agent()->PlayerOptions() & mpoSpeedChangesPitch, mpoSpeedChangesPitch);
  keepPitch->trigger();
  EXPECT_EQ(frame.Agent()->PlayerOptions() & mpoSpeedChangesPitch, 0);
}
