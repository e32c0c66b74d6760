// CFileAccess, the file-system routines and text-file reading, with their log lines.
#include "foundation/fileaccess.h"

#include "common/capturelogger.h"
#include "common/tempfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder and a capture of the foundation logger's lines.
class FileAccessTest : public ::testing::Test {
 protected:
  CTempFolder m_folder;
  CFoundationLogCapture m_log;

  // Returns the captured texts in order, and fails the test for any line that is not of severity
  // Error.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (const auto& line : m_log.Entries()) {
      EXPECT_EQ(line.eSeverity, lsError) << line.sText;
      out.push_back(line.sText);
    }
    return out;
  }
};

// ---------------------------------------------------------------------------------------
// CFileAccess

TEST_F(FileAccessTest, OpenModes) {
  // Each case uses its own file, named after its index (f0 to f7), so f1 is the read of a missing
  // file. A creating mode on an existing "old" file empties it, while the other modes that succeed
  // keep it.
  struct SCase {
    EFileOpenMode mode;
    bool exists;
    bool opens;
    std::string contentAfter;  // "-" when the file must not exist afterwards
  } cases[] = {
      {efomRead, true, true, "old"},
      {efomRead, false, false, "-"},
      {efomCreateAlways, true, true, ""},
      {efomCreateAlways, false, true, ""},
      {efomOpenAlways, true, true, "old"},
      {efomOpenAlways, false, true, ""},
      {efomOpenExisting, true, true, "old"},
      {efomOpenExisting, false, false, "-"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(i++);
    if (c.exists) m_folder.WriteFile(name, "old");
    CFileAccess file;
    EXPECT_EQ(file.Open(m_folder.WideFile(name), c.mode), c.opens) << name;
    EXPECT_EQ(file.IsOpen(), c.opens);
    if (c.opens) {
      EXPECT_EQ(file.GetPosition(), 0);
    }
    file.Close();
    if (c.contentAfter == "-")
      EXPECT_FALSE(fs::exists(m_folder.File(name)));
    else
      EXPECT_EQ(m_folder.ReadFile(name), c.contentAfter) << name;
  }
  // Two cases fail to open (f1 and f7), so two lines are logged; the text is checked for the first
  // only, in the form "(errno) message".
  const auto lines = LogTexts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error opening file " + m_folder.File("f1") + ": (2) No such file or directory");
}

TEST_F(FileAccessTest, UnknownModeFailsWithoutTouchingAnything) {
  m_folder.WriteFile("x", "data");
  CFileAccess file;
  ASSERT_TRUE(file.Open(m_folder.WideFile("x"), efomRead));
  // Values outside the named modes fail at once: the last error stays 0, no file is created and
  // nothing is logged.
  for (int mode : {0, 5, -1}) {
    EXPECT_FALSE(file.Open(m_folder.WideFile("new"), static_cast<EFileOpenMode>(mode)));
    EXPECT_EQ(file.GetLastError(), 0);
  }
  EXPECT_FALSE(fs::exists(m_folder.File("new")));
  EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(FileAccessTest, ReadWritePositions) {
  CFileAccess file;
  ASSERT_TRUE(file.Open(m_folder.WideFile("rw"), efomCreateAlways));
  EXPECT_TRUE(file.WriteUTF8BOM());
  EXPECT_EQ(file.Write("hello", 5), 5u);
  // Three BOM bytes plus five written bytes leave the position and the size at 8.
  EXPECT_EQ(file.GetPosition(), 8);
  EXPECT_EQ(file.GetSize(), 8u);
  EXPECT_TRUE(file.WriteAt(3, "J", 1));
  // WriteAt leaves the position just after the byte it wrote: offset 3 plus 1 gives 4.
  EXPECT_EQ(file.GetPosition(), 4);
  EXPECT_TRUE(file.WriteAt(10, "Z", 1));  // past the end: the gap reads as zeros
  EXPECT_TRUE(file.Flush());
  ASSERT_TRUE(file.SetPosition(0));
  char buffer[32] = {};
  // Writing one byte at offset 10 made the file 11 bytes long, with offsets 8 and 9 reading as
  // zeros.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 11u);
  EXPECT_EQ(std::string(buffer, 11), std::string("\xEF\xBB\xBFJello\0\0Z", 11));
  EXPECT_EQ(file.Read(buffer, 4), 0u);  // at the end: a short read is no error
  EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(FileAccessTest, FailuresLogTheirLinesAndKeepTheError) {
  m_folder.WriteFile("ro", "abc");
  CFileAccess file;
  char buffer[4];
  // Every call below that fails logs one line, in the order of the expected list, the GetPosition
  // on a closed file included.
  EXPECT_EQ(file.Read(buffer, 4), 0u);  // no handle
  EXPECT_EQ(file.GetLastError(), EBADF);
  EXPECT_EQ(file.GetPosition(), 0);
  ASSERT_TRUE(file.Open(m_folder.WideFile("ro"), efomRead, true));
  EXPECT_EQ(file.Write("x", 1), 0u);   // opened for reading only
  EXPECT_FALSE(file.SetPosition(-5));
  EXPECT_FALSE(file.WriteAt(0, "x", 1));
  // The last error is still the EBADF of the refused WriteAt just before.
  EXPECT_EQ(file.Read(buffer, 3), 3u);  // success does not reset the last error
  EXPECT_EQ(file.GetLastError(), EBADF);
  const std::vector<std::string> expected = {
      "Error reading from file: (9) Bad file descriptor",
      "Error getting file position: (9) Bad file descriptor",
      "Error writing to file: (9) Bad file descriptor",
      "Error setting file position to -5: (22) Invalid argument",
      "Error writing to file: (9) Bad file descriptor",
  };
  EXPECT_EQ(LogTexts(), expected);
}

// Opening a folder fails with EISDIR, and FileExists is false for a folder.
TEST_F(FileAccessTest, FolderIsNotAFile) {
  CFileAccess file;
  EXPECT_FALSE(file.Open(UTF8ToWide(m_folder.Path()), efomRead));
  EXPECT_EQ(file.GetLastError(), EISDIR);
  EXPECT_FALSE(FileExists(UTF8ToWide(m_folder.Path())));
}

// With no logger installed, each routine still reports its failure through its return value.
TEST(FileAccessNoLogger, FailuresStillReturnFailureValues) {
  ASSERT_EQ(g_pFoundationLogger, nullptr);
  CFileAccess file;
  EXPECT_FALSE(file.Open(u"/nonexistent-folder/x", efomRead));
  EXPECT_FALSE(CreateDir(u"/nonexistent-folder/a/b"));
  EXPECT_FALSE(DeleteFileWithLog(u"/nonexistent-folder/x"));
  EXPECT_EQ(GetFileSizeByPath(u"/nonexistent-folder/x"), 0u);
}

// Lines go out only when the logger accepts severity Error.
TEST(FileAccessNoLogger, LoggerBelowErrorLevelIsSkipped) {
  // A capture whose level is this value receives nothing from a failing Open.
  CFoundationLogCapture quiet(static_cast<ELogSeverity>(4));
  CFileAccess file;
  EXPECT_FALSE(file.Open(u"/nonexistent-folder/x", efomRead));
  EXPECT_TRUE(quiet.Entries().empty());
}

// ---------------------------------------------------------------------------------------
// Folders and files

TEST_F(FileAccessTest, DeleteFile) {
  m_folder.WriteFile("d", "x");
  EXPECT_TRUE(DeleteFileWithLog(m_folder.WideFile("d")));
  EXPECT_FALSE(fs::exists(m_folder.File("d")));
  // The second delete finds no file: it fails and logs ENOENT.
  EXPECT_FALSE(DeleteFileWithLog(m_folder.WideFile("d")));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Error deleting file " + m_folder.File("d") +
                                                 ": (2) No such file or directory"});
}

TEST_F(FileAccessTest, CreateDir) {
  EXPECT_TRUE(CreateDir(m_folder.WideFile("one")));
  EXPECT_TRUE(fs::is_directory(m_folder.File("one")));
  // An existing folder counts as success; only the two failures below are logged.
  EXPECT_TRUE(CreateDir(m_folder.WideFile("one")));  // exists: success, nothing logged
  EXPECT_TRUE(m_log.Entries().empty());
  m_folder.WriteFile("file", "x");
  // A file of that name gives EEXIST, and a missing parent gives ENOENT: CreateDir makes one level
  // only.
  EXPECT_FALSE(CreateDir(m_folder.WideFile("file")));
  EXPECT_FALSE(CreateDir(m_folder.WideFile("missing/two")));
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Error creating directory " + m_folder.File("file") + ": (17) File exists",
                            "Error creating directory " + m_folder.File("missing/two") +
                                ": (2) No such file or directory"}));
}

TEST_F(FileAccessTest, CreateDirectoryPath) {
  // Both '/' and '\' split levels, and a trailing or doubled separator adds no level, so
  // "a/b/c/d//" ends in folder d.
  struct SCase {
    std::string path;     // relative to the folder, as given
    std::string created;  // the folder that must exist afterwards
  } cases[] = {
      {"a/b/c", "a/b/c"},
      {"t1/t2/", "t1/t2"},
      {"m1\\m2/m3", "m1/m2/m3"},  // '\' is a separator too; '/' is written between levels
      {"a/b/c", "a/b/c"},         // exists already
      {"a/b/c/d//", "a/b/c/d"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CreateDirectoryPath(m_folder.WideFile(c.path))) << c.path;
    EXPECT_TRUE(fs::is_directory(m_folder.File(c.created))) << c.path;
  }
  // No folder is named with a literal backslash: "m1\m2" was split into two levels.
  EXPECT_FALSE(fs::exists(m_folder.File("m1\\m2")));
}

TEST_F(FileAccessTest, CreateDirectoryPathFailures) {
  // Too long once the first attempt has failed.
  std::u16string longPath = UTF8ToWide(m_folder.Path()) + u"/";
  while (longPath.size() < 300) longPath += u"x/";
  // The loop appends "x/" until the path is at least 300 characters long, then cuts it to exactly
  // 300.
  longPath.resize(300);
  EXPECT_FALSE(CreateDirectoryPath(longPath));
  // The failure leaves nothing behind, not even the levels that would have fitted.
  EXPECT_TRUE(fs::is_empty(m_folder.Path()));
  // A file in the way of a level.
  m_folder.WriteFile("blocker", "x");
  // A file standing where a level is needed makes the whole call fail, and so does an empty path.
  EXPECT_FALSE(CreateDirectoryPath(m_folder.WideFile("blocker/sub/dir")));
  EXPECT_FALSE(CreateDirectoryPath(u""));
}

TEST_F(FileAccessTest, FileTimes) {
  m_folder.WriteFile("t", "x");
  // Each value adds a fraction below one second, since st_mtim must still read 1700000000 seconds;
  // reading back the exact values shows the fraction survives.
  const uint64_t access = UnixSecondsToFileTime(1600000000) + 1234500;
  const uint64_t write = UnixSecondsToFileTime(1700000000) + 6789000;
  EXPECT_TRUE(SetFileTimes(m_folder.WideFile("t"), nullptr, &access, &write));
  uint64_t c = 0, a = 0, w = 0;
  ASSERT_TRUE(GetFileTimes(m_folder.WideFile("t"), &c, &a, &w));
  EXPECT_EQ(a, access);
  EXPECT_EQ(w, write);
  // The creation time is read but never set here, so only a nonzero value is checked.
  EXPECT_NE(c, 0u);
  struct stat st{};
  ASSERT_EQ(stat(m_folder.File("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

  // A null pointer leaves that time alone.
  const uint64_t write2 = UnixSecondsToFileTime(1710000000);
  EXPECT_TRUE(SetFileTimes(m_folder.WideFile("t"), nullptr, nullptr, &write2));
  ASSERT_TRUE(GetFileTimes(m_folder.WideFile("t"), nullptr, &a, &w));
  EXPECT_EQ(a, access);
  EXPECT_EQ(w, write2);

  // Folders work too.
  EXPECT_TRUE(GetFileTimes(UTF8ToWide(m_folder.Path()), nullptr, nullptr, &w));
  EXPECT_TRUE(m_log.Entries().empty());

  // A failing SetFileTimes logs nothing; the failing GetFileTimes logs the only line checked
  // below.
  EXPECT_FALSE(SetFileTimes(m_folder.WideFile("missing"), nullptr, &access, &write));  // quiet
  EXPECT_FALSE(GetFileTimes(m_folder.WideFile("missing"), &c, &a, &w));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Error opening file for time of " + m_folder.File("missing") +
                                                 ": (2) No such file or directory"});
}

TEST_F(FileAccessTest, CopyFileWithTimes) {
  std::string content(300000, '\0');
  // Each byte is i * 7 cut to a char, so the content holds zero bytes and every other byte value,
  // which a text-based copy would damage.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  m_folder.WriteFile("src", content);
  m_folder.WriteFile("dst", "an older and longer target file that gets replaced completely ...");
  const uint64_t write = UnixSecondsToFileTime(1500000000) + 5000000;
  ASSERT_TRUE(SetFileTimes(m_folder.WideFile("src"), nullptr, nullptr, &write));
  // The copy replaces the whole target and carries the source's last-write time over.
  EXPECT_TRUE(CopyFileWithTimes(m_folder.WideFile("src"), m_folder.WideFile("dst")));
  EXPECT_EQ(m_folder.ReadFile("dst"), content);
  uint64_t w = 0;
  ASSERT_TRUE(GetFileTimes(m_folder.WideFile("dst"), nullptr, nullptr, &w));
  EXPECT_EQ(w, write);
  EXPECT_TRUE(m_log.Entries().empty());

  // A missing source fails before any target is created.
  EXPECT_FALSE(CopyFileWithTimes(m_folder.WideFile("nosrc"), m_folder.WideFile("dst2")));
  EXPECT_FALSE(fs::exists(m_folder.File("dst2")));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Error copying file " + m_folder.File("nosrc") + " to " +
                                                 m_folder.File("dst2") + ": (2) No such file or directory"});
}

// Copying a file onto itself must not truncate it.
TEST_F(FileAccessTest, CopyOntoItselfKeepsTheFile) {
  m_folder.WriteFile("same", "precious");
  // Copying onto the same path is refused, and so is copying onto a hard link of the same file;
  // each refusal logs one line and the content stays whole.
  EXPECT_FALSE(CopyFileWithTimes(m_folder.WideFile("same"), m_folder.WideFile("same")));
  fs::create_hard_link(m_folder.File("same"), m_folder.File("link"));
  EXPECT_FALSE(CopyFileWithTimes(m_folder.WideFile("same"), m_folder.WideFile("link")));
  EXPECT_EQ(m_folder.ReadFile("same"), "precious");
  EXPECT_EQ(m_log.Entries().size(), 2u);
}

TEST_F(FileAccessTest, ExistsAndSize) {
  m_folder.WriteFile("s", std::string(12345, 'x'));
  EXPECT_TRUE(FileExists(m_folder.WideFile("s")));
  EXPECT_FALSE(FileExists(m_folder.WideFile("none")));
  EXPECT_TRUE(m_log.Entries().empty());
  // A missing file gives size 0, with one error logged by the open inside.
  EXPECT_EQ(GetFileSizeByPath(m_folder.WideFile("s")), 12345u);
  EXPECT_EQ(GetFileSizeByPath(m_folder.WideFile("none")), 0u);
  EXPECT_EQ(m_log.Entries().size(), 1u);  // through CFileAccess::Open
}

TEST_F(FileAccessTest, ModuleAndTempFolders) {
  const std::u16string module = GetModuleFolder();
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(module.back(), u'/');
  // The module folder ends in '/' and is the folder of the running test binary.
  EXPECT_EQ(WideToUTF8(module) + "foundation_fileaccess_test",
            fs::canonical("/proc/self/exe").string());

  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  // TMPDIR is pointed at the test folder and restored afterwards, or removed if it was unset;
  // GetTempFolder adds a trailing '/'.
  setenv("TMPDIR", m_folder.Path().c_str(), 1);
  EXPECT_EQ(GetTempFolder(), UTF8ToWide(m_folder.Path()) + u"/");
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(FileAccessTest, ListFilesByExtension) {
  // The list starts with "kept" to show that entries are appended, never replaced; a missing
  // folder returns -1.
  std::vector<std::u16string> list{u"kept"};
  EXPECT_EQ(ListFilesByExtension(m_folder.WideFile("missing"), u".mfd", list), -1);
  EXPECT_EQ(ListFilesByExtension(UTF8ToWide(m_folder.Path()), u".mfd", list), 0);
  m_folder.WriteFile("a.mfd", "");
  m_folder.WriteFile("b.MFD", "");
  m_folder.WriteFile("c.txt", "");
  m_folder.WriteFile("d.mfd.bak", "");
  fs::create_directory(m_folder.File("folder.mfd"));
  fs::create_symlink(m_folder.File("a.mfd"), m_folder.File("link.mfd"));
  // With and without a trailing separator.
  for (std::u16string folder : {UTF8ToWide(m_folder.Path()), UTF8ToWide(m_folder.Path()) + u"/"}) {
    list = {u"kept"};
    // Three names match: a.mfd, b.MFD (the extension is compared without case) and the symlink to
    // a file. The folder named folder.mfd and d.mfd.bak are left out.
    EXPECT_EQ(ListFilesByExtension(folder, u".mfd", list), 3);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a.mfd", u"b.MFD", u"kept", u"link.mfd"}));
  }
}

// ---------------------------------------------------------------------------------------
// Text files

TEST_F(FileAccessTest, ReadTextFileDetectsEncodings) {
  // Each case writes raw bytes and gives the text expected from them. A BOM or a pattern of zero
  // bytes picks the encoding, and a trailing odd byte in UTF-16 is dropped. Bytes that are not
  // valid UTF-8 cut the text before them. One byte, only zeros or no bytes cannot be detected and
  // fail.
  struct SCase {
    std::string name;
    std::string bytes;
    bool ok;
    std::u16string text;
  } cases[] = {
      {"utf8bom", "\xEF\xBB\xBF<a>\xC3\xA9</a>", true, u"<a>\u00E9</a>"},
      {"utf8", "<a>\xE2\x82\xAC</a>", true, u"<a>\u20AC</a>"},
      {"le_bom", std::string("\xFF\xFE<\0a\0\xAC\x20", 8), true, u"<a\u20AC"},
      {"be_bom", std::string("\xFE\xFF\0<\0a\x20\xAC", 8), true, u"<a\u20AC"},
      {"le", std::string("<\0a\0>\0", 6), true, u"<a>"},
      {"be", std::string("\0<\0a\0>", 6), true, u"<a>"},
      {"le_odd", std::string("<\0a\0>", 5), true, u"<a"},
      {"ab", "ab", true, u"ab"},
      {"latin1", "<a>caf\xE9 au lait</a>", true, u"<a>caf"},
      {"one", "<", false, u""},
      {"zeros", std::string("\0\0<\0", 4), false, u""},
      {"empty", "", false, u""},
  };
  for (const auto& c : cases) {
    m_folder.WriteFile(c.name, c.bytes);
    // The sentinel is only checked against when the read succeeds.
    std::u16string text = u"untouched";
    EXPECT_EQ(ReadTextFile(m_folder.WideFile(c.name), text), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
  std::vector<std::string> lines;
  for (const auto& l : m_log.Entries()) {
    // An undetected encoding is a warning, not an error, which is why LogTexts is not used here.
    EXPECT_EQ(l.eSeverity, lsWarning);
    lines.push_back(l.sText);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "No detection of text encoding for file: " + m_folder.File("one"),
                       "No detection of text encoding for file: " + m_folder.File("zeros"),
                       "No detection of text encoding for file: " + m_folder.File("empty")}));
  std::u16string text;
  // The missing file is read after the lines were collected, so whatever it logs is not checked.
  EXPECT_FALSE(ReadTextFile(m_folder.WideFile("missing"), text));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CPendingFile

namespace {

// Sorted, so that the result compares with a fixed list whatever order the directory gives.
std::vector<std::string> FolderNames(const CTempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The target changes only at Commit, and only to the whole new content; without Commit (a
// failure, a cancel) the temporary file goes and the target stays as it was.
TEST_F(FileAccessTest, PendingFileReplacesTheTargetOnlyWhenCommitted) {
  struct SCase {
    const char* what;
    bool targetBefore;
    bool written;
    bool commit;
    const char* expected;  // the target afterwards; nullptr: absent
  };
  const SCase cases[] = {
      {"new file committed", false, true, true, "new"},
      {"new file abandoned", false, true, false, nullptr},
      {"replacement committed", true, true, true, "new"},
      {"replacement abandoned", true, true, false, "old"},
      {"nothing written, commit refused", true, false, true, "old"},
  };
  // The same target is reused by every case, so it is removed first and recreated only when the
  // case needs an old file.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = m_folder.File("out.bin");
    fs::remove(target);
    if (c.targetBefore) m_folder.WriteFile("out.bin", "old");
    {
      // The inner scope destroys the pending file before the checks, so what is checked is what
      // its destructor leaves behind.
      CPendingFile pending(m_folder.WideFile("out.bin"));
      EXPECT_EQ(pending.TargetPath(), m_folder.WideFile("out.bin"));
      EXPECT_NE(pending.TemporaryPath(), pending.TargetPath());
      if (c.written) {
        CFileAccess file;
        ASSERT_TRUE(file.Open(pending.TemporaryPath(), efomCreateAlways));
        ASSERT_EQ(file.Write("new", 3), 3u);
        // Until Commit the target is untouched.
        if (c.targetBefore) EXPECT_EQ(m_folder.ReadFile("out.bin"), "old");
        else EXPECT_FALSE(fs::exists(target));
      }
      if (c.commit) {
        // Commit fails when no temporary file was written, and the old target stays.
        EXPECT_EQ(pending.Commit(), c.written);
      }
      EXPECT_EQ(pending.Committed(), c.commit && c.written);
    }
    if (c.expected) EXPECT_EQ(m_folder.ReadFile("out.bin"), c.expected);
    else EXPECT_FALSE(fs::exists(target));
    // No temporary file is left in any case.
    const std::vector<std::string> names = FolderNames(m_folder);
    // The folder holds the target or nothing at all, so the temporary file is gone whether the
    // case committed or not.
    EXPECT_EQ(names, c.expected ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
  }
  // Two pending files of one target take different temporary names.
  CPendingFile a(m_folder.WideFile("x")), b(m_folder.WideFile("x"));
  // Both objects exist at once, and their temporary paths still differ.
  EXPECT_NE(a.TemporaryPath(), b.TemporaryPath());
}
