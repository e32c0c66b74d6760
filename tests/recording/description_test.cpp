// Description files, recording summaries, file names and paths.
#include "app/recording/description.h"
#include "app/recording/mediafileset.h"
#include "app/recording/indexfile.h"
#include "app/recording/summary.h"
#include "foundation/logger.h"
#include "common/capturelogger.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>

using namespace rectest;

namespace {

// Builds a description file: three leading bytes forming the UTF-8 byte order mark, an XML
// declaration ending in CRLF, and a MediaFileDescription root in the kov namespace. rootAttributes
// is pasted straight after the namespace declaration, so it must begin with a space.
std::string Mfd(const std::string& body, const std::string& rootAttributes = "") {
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<kov:MediaFileDescription "
         "xmlns:kov=\"urn:quillon:kov\"" +
         rootAttributes + ">" + body + "</kov:MediaFileDescription>";
}

// A fully filled video channel; the values checked after the read are its Index 2, Rotation 90,
// 704x576, 700 bitrate and 12 frames.
const std::string kVideo =
    "<kov:VideoChannel kov:Index=\"2\" kov:Rotation=\"90\"><kov:Name>Front</kov:Name>"
    "<kov:CompressionAlgorithm>H264</kov:CompressionAlgorithm><kov:Bitrate>700</kov:Bitrate>"
    "<kov:ImageSize kov:Width=\"704\" kov:Height=\"576\"/><kov:FrameRate>12</kov:FrameRate>"
    "<kov:Deinterlace>Yes</kov:Deinterlace></kov:VideoChannel>";
// An audio channel with no Name element, so the name read back must stay empty.
const std::string kAudio =
    "<kov:AudioChannel kov:Index=\"1\"><kov:CompressionAlgorithm>AAC</kov:CompressionAlgorithm>"
    "<kov:Bitrate>64</kov:Bitrate><kov:SampleRate>48000</kov:SampleRate>"
    "<kov:NumberOfChannels>2</kov:NumberOfChannels><kov:ChannelSampleSize>16</kov:ChannelSampleSize>"
    "</kov:AudioChannel>";

}  // namespace

TEST(Description, LoadRecordingDescriptionCases) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    // Whether a decryption key is set on the state before the load.
    bool keySet;
    int32_t result;
    bool encryption;
    int32_t frameRate;  // after the load, starting from 30
    int32_t deviceID;
    std::u16string startingTime;
    // Whether the key-needed callback must run, and then exactly once.
    bool keyNeededCalled;
  };
  const std::string ext = "<kov:MediaFileExtension>.h264</kov:MediaFileExtension>";
  // The device ID text has leading spaces and a trailing letter, yet reads as -17. The starting
  // time is kept as written.
  const std::string device = "<kov:DeviceID>  -17x</kov:DeviceID><kov:StartingTime>2011/3/04 10:00:00</kov:StartingTime>";
  const std::string enabled = "<kov:Encryption kov:Enable=\"true\"/>";
  // Every case expects device ID 0 and an empty starting time, even "no file" and "not XML", so
  // the load clears both before reading. The frame rate, by contrast, only changes when a video
  // channel is read. Without an extension the result is eldNoChannels and the encryption flag
  // stays false. An enabled encryption without a key stops at eldKeyNeeded with the frame rate
  // untouched. Enable="False" does not count as enabled.
  const Case cases[] = {
      {"no file", "", false, eldNotLoaded, false, 30, 0, u"", false},
      {"not XML", "<kov:Broken>", false, eldNotLoaded, false, 30, 0, u"", false},
      {"no extension, encryption ignored", Mfd(device + enabled + kVideo), false, eldNoChannels, false, 30, -17,
       u"2011/3/04 10:00:00", false},
      {"no channels", Mfd(ext + device), false, eldNoChannels, false, 30, -17, u"2011/3/04 10:00:00", false},
      {"video channel", Mfd(ext + kVideo), false, eldWithChannels, false, 12, 0, u"", false},
      {"audio only keeps the frame rate", Mfd(ext + kAudio), false, eldWithChannels, false, 30, 0, u"", false},
      {"frame rate 0 means the default", Mfd(ext + "<kov:VideoChannel><kov:FrameRate>0</kov:FrameRate></kov:VideoChannel>"),
       false, eldWithChannels, false, 25, 0, u"", false},
      {"no frame rate means the default", Mfd(ext + "<kov:VideoChannel><kov:Name>x</kov:Name></kov:VideoChannel>"),
       false, eldWithChannels, false, 25, 0, u"", false},
      {"scrambled without key", Mfd(ext + enabled + kVideo), false, eldKeyNeeded, true, 30, 0, u"", true},
      {"scrambled with key", Mfd(ext + enabled + kVideo), true, eldWithChannels, true, 12, 0, u"", false},
      {"enable false", Mfd(ext + "<kov:Encryption kov:Enable=\"False\"/>" + kVideo), false, eldWithChannels, false, 12,
       0, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTempFolder temp;
    // An empty content writes no file, which gives the "no file" case.
    if (!c.content.empty()) WriteFile(temp.Dir() / "rec.mfd", c.content);
    CRecordingState state;
    // The state starts with non-default values so each case shows which fields the load
    // overwrites.
    state.m_iFrameRate.store(30);
    state.m_iDeviceID = 99;
    state.m_wsStartingTime = u"old";
    if (c.keySet) state.m_key.SetDecryptionKey(u"k");
    int keyNeeded = 0;
    // The path has no extension; the file written is rec.mfd, so the loader adds ".mfd" itself.
    EXPECT_EQ(LoadRecordingDescription(state, W(temp.Dir() / "rec"), [&] { ++keyNeeded; }), c.result);
    EXPECT_EQ(state.m_bEncryptionEnabled, c.encryption);
    EXPECT_EQ(state.m_iFrameRate.load(), c.frameRate);
    EXPECT_EQ(state.m_iDeviceID, c.deviceID);
    EXPECT_EQ(state.m_wsStartingTime, c.startingTime);
    EXPECT_EQ(keyNeeded, c.keyNeededCalled ? 1 : 0);
  }
}

TEST(Description, ChannelsAreReadWithTheirDefaults) {
  CXMLDocument document;
  // substr(3) drops the byte order mark that Mfd puts in front, before the text is parsed.
  ASSERT_TRUE(document.FromXML(UTF8ToWide(Mfd(kVideo + kAudio).substr(3))));
  SVideoChannelDescription video;
  SAudioChannelDescription audio;
  ASSERT_TRUE(ReadVideoChannel(document.GetRootElement(), video));
  EXPECT_EQ(video.wsName, u"Front");
  EXPECT_EQ(video.eCompression, caH264);
  EXPECT_EQ(video.iIndex, 2);
  EXPECT_EQ(video.uiBitrate, 700u);
  EXPECT_EQ(video.uiWidth, 704u);
  EXPECT_EQ(video.uiHeight, 576u);
  EXPECT_EQ(video.uiFrameRate, 12u);
  EXPECT_EQ(video.iRotation, 90);
  EXPECT_TRUE(video.bDeinterlace);
  ASSERT_TRUE(ReadAudioChannel(document.GetRootElement(), audio));
  EXPECT_EQ(audio.eCompression, caAAC);
  EXPECT_EQ(audio.iIndex, 1);
  EXPECT_EQ(audio.uiSampleRate, 48000u);
  EXPECT_EQ(audio.uiNumberOfChannels, 2u);
  EXPECT_EQ(audio.uiChannelSampleSize, 16u);
  EXPECT_TRUE(audio.wsName.empty());

  // An unknown compression name leaves 0; a missing channel fails and leaves the defaults.
  ASSERT_TRUE(document.FromXML(UTF8ToWide(
      Mfd("<kov:VideoChannel><kov:CompressionAlgorithm>h264</kov:CompressionAlgorithm></kov:VideoChannel>").substr(3))));
  // A sentinel that shows the read resets the index to -1 when the channel has no Index attribute.
  video.iIndex = 5;
  ASSERT_TRUE(ReadVideoChannel(document.GetRootElement(), video));
  // Names are matched case-sensitively: lower-case "h264" gives caUndefined.
  EXPECT_EQ(video.eCompression, caUndefined);
  EXPECT_EQ(video.iIndex, -1);
  audio.iIndex = 5;
  // Without an AudioChannel the read fails, yet it still resets iIndex to -1.
  EXPECT_FALSE(ReadAudioChannel(document.GetRootElement(), audio));
  EXPECT_EQ(audio.iIndex, -1);
}

TEST(Description, NameTables) {
  // 10 is the last valid media file type; 11 and -1 both give nullptr.
  EXPECT_EQ(std::u16string(MediaFileTypeName(10)), u"Modem Diagnostic Log");
  EXPECT_EQ(MediaFileTypeName(11), nullptr);
  EXPECT_EQ(MediaFileTypeName(-1), nullptr);
  EMediaFileType type = mftUndefined;
  EXPECT_TRUE(ParseMediaFileType(u"JPEG Image File", type));
  EXPECT_EQ(type, mftJPEGImageFile);
  // Matching is case-sensitive; "video file" does not match.
  EXPECT_FALSE(ParseMediaFileType(u"video file", type));
  ECompressionAlgorithm algorithm = caUndefined;
  EXPECT_TRUE(ParseCompressionAlgorithm(u"PCMA", algorithm));
  EXPECT_EQ(algorithm, caPCMA);
  EXPECT_EQ(CompressionAlgorithmName(6), nullptr);
  CXMLDocument document;
  CXMLElement root = document.CreateRootElement(u"kov:X", KOV_XML_NAMESPACE);
  // A value without a name writes no text.
  WriteCompressionAlgorithm(root, 9);
  std::u16string text;
  root.GetText(text);
  EXPECT_TRUE(text.empty());
  // Value 3 writes "Mixed File", the name that later parses to mftMixedFile.
  WriteMediaFileType(root, 3);
  root.GetText(text);
  EXPECT_EQ(text, u"Mixed File");
}

TEST(Summary, ReadsTheDescriptionAndLogsWhatIsMissing) {
  CTempFolder temp;
  CCaptureLogger logger;
  SRecordingSummary summary;
  // A missing description gives false and one warning that names the path with ".mfd" added.
  EXPECT_FALSE(ReadRecordingSummary(W(temp.Dir() / "none"), summary, &logger));
  ASSERT_EQ(logger.Entries().size(), 1u);
  EXPECT_EQ(logger.Entries()[0].eSeverity, lsWarning);
  EXPECT_EQ(logger.Entries()[0].sText, "Invalid XML description file: " + (temp.Dir() / "none.mfd").string());

  logger.Clear();
  // "Video file" with a lower-case f is not a valid type, so the summary fails with its own
  // message.
  WriteFile(temp.Dir() / "bad.mfd", Mfd("<kov:MediaFileType>Video file</kov:MediaFileType>"));
  EXPECT_FALSE(ReadRecordingSummary(W(temp.Dir() / "bad"), summary, &logger));
  ASSERT_EQ(logger.Entries().size(), 1u);
  EXPECT_EQ(logger.Entries()[0].sText, "Missing valid media file type information");

  // No device ID in the description: it comes from the file name, with the channel.
  logger.Clear();
  // The trailing " extra" in the starting time is kept verbatim, and LocalDevice="yes" sets
  // bLocalDevice.
  const std::string mixed = Mfd(
      "<kov:MediaFileType>Mixed File</kov:MediaFileType><kov:StartingTime>2026/01/02 03:04:05 extra</kov:StartingTime>"
      "<kov:MediaFileExtension>.flv</kov:MediaFileExtension>",
      " kov:LocalDevice=\"yes\"");
  WriteFile(temp.Dir() / "10_20_30_4711_3.mfd", mixed);
  // With no DeviceID element the name supplies the IDs: 4711 becomes the device ID, and channel 3
  // becomes video channel index 2, one less.
  ASSERT_TRUE(ReadRecordingSummary(W(temp.Dir() / "10_20_30_4711_3"), summary, &logger));
  EXPECT_EQ(summary.eMediaFileType, mftMixedFile);
  EXPECT_EQ(summary.iDeviceID, 4711);
  EXPECT_EQ(summary.iVideoChannelIndex, 2);
  EXPECT_EQ(summary.iAudioChannelIndex, 0);
  EXPECT_TRUE(summary.bLocalDevice);
  EXPECT_EQ(summary.wsMediaFileExtension, u".flv");
  EXPECT_EQ(summary.wsStartingTime, u"2026/01/02 03:04:05 extra");
  EXPECT_TRUE(summary.wsEndTime.empty());  // no index file
  EXPECT_EQ(summary.iDuration, 0);
  ASSERT_EQ(logger.Entries().size(), 1u);
  // The warning still reports the description's device ID, 0, although the name supplied 4711.
  EXPECT_EQ(logger.Entries()[0].sText, "Missing or invalid media file device ID: 0");

  // With an index whose duration is not between 1 s and a day (here negative), the end time is
  // the index's write time.
  WriteFile(temp.Dir() / "10_20_30_4711_3.mif", std::string("\x01\0\0\0", 4));
  const uint64_t write = UnixSecondsToFileTime(1700000000);
  // Only the access and write times are set; the creation time stays as the file got it, which
  // makes write minus creation negative.
  ASSERT_TRUE(SetFileTimes(W(temp.Dir() / "10_20_30_4711_3.mif"), nullptr, &write, &write));
  uint64_t creation = 0;
  ASSERT_TRUE(GetFileTimes(W(temp.Dir() / "10_20_30_4711_3.mif"), &creation, nullptr, nullptr));
  // A null logger is accepted.
  ASSERT_TRUE(ReadRecordingSummary(W(temp.Dir() / "10_20_30_4711_3"), summary, nullptr));
  EXPECT_EQ(summary.iDuration, 0);
  EXPECT_EQ(summary.wsEndTime, FormatDateTime(FileTimeToLocalDateTime(write)));
}

// Names have five underscore-separated fields. The fourth is the device and the fifth, minus one,
// the channel: 1 gives 0, 12 gives 11, 0 gives -1. Four or six fields, a one-digit first field, a
// non-digit, or an empty field all fail.
TEST(Summary, ParseRecordingFileName) {
  struct Case {
    const char16_t* name;
    bool ok;
    int32_t device;
    int32_t channel;
  };
  const Case cases[] = {
      {u"10_00_00_1001_1", true, 1001, 0},   {u"99_99_99_7_12", true, 7, 11},
      {u"10_00_00_1001_0", true, 1001, -1},  {u"10_00_00_1001", false, 0, 0},
      {u"10_00_00_1001_1_2", false, 0, 0},   {u"1_000_00_1001_1", false, 0, 0},
      {u"10_00_00_10a1_1", false, 0, 0},     {u"10_00_00__1", false, 0, 0},
      {u"10_00_00_5_", false, 0, 0},         {u"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Sentinels; after a failure the outputs are not checked.
    int32_t device = -5, channel = -5;
    EXPECT_EQ(ParseRecordingFileName(c.name, device, channel), c.ok) << WideToUTF8(c.name);
    if (c.ok) {
      EXPECT_EQ(device, c.device);
      EXPECT_EQ(channel, c.channel);
    }
  }
}

TEST(MediaFileSet, SplitRecordingPath) {
  struct Case {
    const char16_t* path;
    bool ok;
    const char16_t* base;
    const char16_t* extension;
  };
  // The split is at the last dot of the final path component, and the extension comes back without
  // the dot or any change of case. A dot only in a folder name, a trailing separator, an empty
  // base name or no dot at all makes the split fail.
  const Case cases[] = {
      {u"/rec/clip.h264", true, u"/rec/clip", u"h264"},
      {u"/rec/clip.", true, u"/rec/clip", u""},
      {u"/rec.d/clip", false, u"", u""},
      {u"/rec/", false, u"", u""},
      {u"C:\\rec\\", false, u"", u""},
      {u".h264", false, u"", u""},
      {u"clip", false, u"", u""},
      {u"a.b.FLV", true, u"a.b", u"FLV"},
  };
  for (const Case& c : cases) {
    std::u16string base, extension;
    EXPECT_EQ(SplitRecordingPath(c.path, base, extension), c.ok) << WideToUTF8(c.path);
    if (c.ok) {
      EXPECT_EQ(base, c.base);
      EXPECT_EQ(extension, c.extension);
    }
  }
  CRecordingState state;
  ASSERT_TRUE(SetRecordingPath(state, u"/x/a.H264"));
  // The media type is the extension in lower case.
  EXPECT_EQ(state.m_sMediaType, "h264");
  // A failed call leaves the stored full path as it was.
  EXPECT_FALSE(SetRecordingPath(state, u"/x/"));
  EXPECT_EQ(state.m_wsFullPath, u"/x/a.H264");
}

// The next recording: same device and channel indices, the smallest later starting time; of
// two with the same starting time the one the folder lists later.
TEST(Summary, FindNextRecordingPathPicksTheNextOfTheSameDeviceAndChannels) {
  CTempFolder temp;
  // Writes one description with the given device ID, starting time and video channel index; every
  // file gets the extension ".h264".
  auto mfd = [&](const char* name, int device, const char* start, int videoIndex) {
    WriteFile(temp.Dir() / (std::string(name) + ".mfd"),
              Mfd("<kov:DeviceID>" + std::to_string(device) + "</kov:DeviceID><kov:StartingTime>" + start +
                  "</kov:StartingTime><kov:MediaFileExtension>.h264</kov:MediaFileExtension>"
                  "<kov:VideoChannel kov:Index=\"" + std::to_string(videoIndex) + "\"/>"));
  };
  // "a" is the current recording. Of the rest, d, e and f are excluded and g is earlier, so b and
  // c tie at the smallest later starting time.
  mfd("a", 5, "2026/01/01 10:00:00", 1);
  mfd("b", 5, "2026/01/01 10:00:05", 1);
  mfd("c", 5, "2026/01/01 10:00:05", 1);
  mfd("d", 5, "2026/01/01 10:00:03", 2);   // another video channel
  mfd("e", 6, "2026/01/01 10:00:01", 1);   // another device
  mfd("f", 5, "2026/1/01 10:00:02", 1);    // a starting time that does not parse
  mfd("g", 5, "2026/01/01 09:59:59", 1);   // earlier
  std::vector<std::u16string> listed;
  // All seven are listed; their order decides the tie between b and c.
  ASSERT_EQ(ListFilesByExtension(W(temp.Path()), u".mfd", listed), 7);
  const size_t b = std::find(listed.begin(), listed.end(), u"b.mfd") - listed.begin();
  const size_t c = std::find(listed.begin(), listed.end(), u"c.mfd") - listed.begin();
  // The expected result is whichever of the two the folder listed later.
  const std::u16string later = b > c ? u"b" : u"c";

  CRecordingState state;
  ASSERT_TRUE(SetRecordingPath(state, W(temp.Dir() / "a.h264")));
  // Loading a's description sets the device ID, starting time and extension that the search
  // compares against.
  ASSERT_EQ(LoadRecordingDescription(state, state.m_wsBasePath), eldWithChannels);
  std::u16string next;
  ASSERT_TRUE(FindNextRecordingPath(state, next));
  // The folder, a slash, the chosen base name and the stored extension.
  EXPECT_EQ(next, W(temp.Path()) + u"/" + later + u".h264");

  // An empty extension adds no dot; no device ID or no starting time: no search.
  state.m_wsExtension.clear();
  ASSERT_TRUE(FindNextRecordingPath(state, next));
  EXPECT_EQ(next, W(temp.Path()) + u"/" + later);
  // Device ID 0 stops the search.
  state.m_iDeviceID = 0;
  EXPECT_FALSE(FindNextRecordingPath(state, next));
  state.m_iDeviceID = 5;
  state.m_wsStartingTime.clear();
  EXPECT_FALSE(FindNextRecordingPath(state, next));
}

// An index with time stamps gives the length: end time = starting time + the end record's
// time stamp, whatever the index file's times say (an index written months later); a legacy
// ".index" or time stamps of 0 leave the file times in charge.
TEST(Summary, LengthFromTheIndexTimeStamps) {
  CTempFolder temp;
  WriteFile(temp.Dir() / "10_00_00_1001_1.mfd",
            Mfd("<kov:MediaFileType>Video File</kov:MediaFileType><kov:DeviceID>1001</kov:DeviceID>"
                "<kov:StartingTime>2026/03/15 23:59:30</kov:StartingTime>"
                "<kov:MediaFileExtension>.h264</kov:MediaFileExtension>"));
  // Writes an index: the four-byte header, a video record, then an end record at offset 1000
  // carrying endTime. Each call replaces the file and sets the same fixed write time.
  auto writeMif = [&](uint64_t endTime) {
    std::string bytes("\x01\0\0\0", 4);
    // Sized for the largest record; EncodeIndexRecord returns how many bytes it filled.
    uint8_t out[kMaxIndexRecordSize];
    SIndexRecord r;
    r.uiVersion = 1;
    r.iType = irtVideo;
    bytes.append(reinterpret_cast<char*>(out), EncodeIndexRecord(r, out));
    // The same record is reused, so the end record keeps version 1 from the video record.
    r.iType = irtEnd;
    r.uiOffset = 1000;
    r.uiTimestamp = endTime;
    bytes.append(reinterpret_cast<char*>(out), EncodeIndexRecord(r, out));
    WriteFile(temp.Dir() / "10_00_00_1001_1.mif", bytes);
    // Written "months later": a day and more after its creation, as the old rule read it.
    const uint64_t write = UnixSecondsToFileTime(1800000000);
    ASSERT_TRUE(SetFileTimes(W(temp.Dir() / "10_00_00_1001_1.mif"), nullptr, &write, &write));
  };
  SRecordingSummary summary;
  // 64.8 s. Added to a starting time of 23:59:30, the whole 64 seconds give 00:00:34 on the next
  // day, and iDuration drops the fraction.
  writeMif(64800000);  // 64.8 s: across midnight
  ASSERT_TRUE(ReadRecordingSummary(W(temp.Dir() / "10_00_00_1001_1"), summary));
  EXPECT_EQ(summary.uiLengthUs, 64800000u);
  EXPECT_EQ(summary.iDuration, 64);
  EXPECT_EQ(summary.wsEndTime, u"2026/03/16 00:00:34");

  uint64_t length = 0;
  // The length comes from the end record's time stamp, in microseconds.
  EXPECT_TRUE(ReadIndexLength(W(temp.Dir() / "10_00_00_1001_1.mif"), length));
  EXPECT_EQ(length, 64800000u);
  writeMif(0);  // no time to go by: the file times decide (here: not a plausible duration)
  ASSERT_TRUE(ReadRecordingSummary(W(temp.Dir() / "10_00_00_1001_1"), summary));
  EXPECT_EQ(summary.uiLengthUs, 0u);
  EXPECT_EQ(summary.iDuration, 0);
  EXPECT_EQ(summary.wsEndTime, FormatDateTime(FileTimeToLocalDateTime(UnixSecondsToFileTime(1800000000))));
  // A legacy index has no time stamps, though its first record (type 1, offset 0) reads like
  // a version word 1: the file times decide.
  std::filesystem::remove(temp.Dir() / "10_00_00_1001_1.mif");
  // Five leading bytes followed by 29 five-byte records.
  std::string legacy("\x01\0\0\0\0", 5);
  for (int i = 1; i < 30; ++i) legacy += std::string("\x01", 1) + char(i) + std::string("\xFF\xFF\x7F", 3);
  WriteFile(temp.Dir() / "10_00_00_1001_1.index", legacy);
  // This file yields no length, so the summary falls back to the file times.
  EXPECT_FALSE(ReadIndexLength(W(temp.Dir() / "10_00_00_1001_1.index"), length));
  const uint64_t write = UnixSecondsToFileTime(1800000000);
  ASSERT_TRUE(SetFileTimes(W(temp.Dir() / "10_00_00_1001_1.index"), nullptr, &write, &write));
  ASSERT_TRUE(ReadRecordingSummary(W(temp.Dir() / "10_00_00_1001_1"), summary));
  EXPECT_EQ(summary.uiLengthUs, 0u);
  EXPECT_EQ(summary.wsEndTime, FormatDateTime(FileTimeToLocalDateTime(write)));
  // A missing file also gives false.
  EXPECT_FALSE(ReadIndexLength(W(temp.Dir() / "missing.mif"), length));
}
