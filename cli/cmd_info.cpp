// quillon-tool info MEDIA [--json]: what the player knows about a recording without opening
// it: the summary of its description, its channels and its frame index.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/recording/description.h"
#include "app/recording/indexcache.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/indexfile.h"
#include "app/recording/picturemap.h"
#include "app/recording/summary.h"
#include "app/tools/json.h"
#include "cli/command.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"
#include "foundation/xml.h"

namespace {

// Describes the index that was found. uiVersion is 0 both for a legacy ".index" and when no index
// was found, in which case sPath stays empty. iFrames is derived from the file size by
// IndexFrameCount.
struct SIndexInfo {
  std::string sFormat = "none";  // ".index", ".mif v1", ".mif v2", "none"
  std::string sPath;
  uint32_t uiVersion = 0;
  int32_t iFrames = 0;
};

// The pictures of the index and its length in microseconds: the end record's time stamp of
// a ".mif", the pictures at the described frame rate for a legacy ".index".
void PicturesAndLength(const SIndexInfo& index, const std::string& mediaType, uint32_t frameRate, int32_t& pictures,
                       uint64_t& lengthUs) {
  // The outputs are zeroed first, so every early return reports 0 pictures and a zero length.
  pictures = 0;
  lengthUs = 0;
  CFileAccess file;
  if (index.sPath.empty() || !file.Open(UTF8ToWide(index.sPath), efomRead, true)) return;
  // The frame period is derived from the described frame rate. It is used both to load the picture
  // map and, for a legacy index, to compute the length.
  const uint64_t period = H264FramePeriod(static_cast<int32_t>(frameRate));
  CPictureMap map;
  // A picture map that cannot be loaded leaves pictures at 0.
  if (!LoadPictureMap(file, index.uiVersion, IndexTimestampsCountPictures(mediaType, index.uiVersion, period), period,
                      map))
    return;
  pictures = map.PictureCount();
  // A legacy index has no time stamps, so its length is pictures times period; 250 pictures give
  // 250 periods. For a ".mif" the stored length is used, and it stays 0 when it cannot be read.
  if (index.uiVersion == 0 || !ReadIndexLength(UTF8ToWide(index.sPath), lengthUs))
    lengthUs = index.uiVersion == 0 ? static_cast<uint64_t>(pictures) * period : 0;
}

// Truncates to whole milliseconds and splits them into hours, minutes, seconds and milliseconds.
// For example, 3723456789 us gives 3723456 ms and prints as "01:02:03.456". Hours do not wrap, so
// a length over 99 hours prints more than two hour digits.
std::string LengthText(uint64_t us) {
  const uint64_t ms = us / 1000;
  char text[32];
  std::snprintf(text, sizeof(text), "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

// Searches in a fixed order: a non-empty ".index" beside the media wins. Next comes the ".mif"
// beside it, then a cached ".mif" if the cache says it is current. Only a ".mif" whose first four
// bytes read as little-endian version 1 or 2 is reported; anything else returns the "none"
// defaults.
SIndexInfo FindIndex(const std::u16string& base, const std::u16string& media) {
  SIndexInfo info;
  const std::u16string legacy = base + u".index";
  // An empty ".index" is skipped, so the search falls through to the ".mif" files.
  if (FileExists(legacy) && GetFileSizeByPath(legacy) > 0) {
    info.sFormat = ".index";
    info.sPath = WideToUTF8(legacy);
    info.iFrames = IndexFrameCount(0, GetFileSizeByPath(legacy));
    return info;
  }
  std::u16string mif = base + u".mif";
  if (!FileExists(mif)) {
    const std::u16string cached = IndexCachePath(media, u".mif");
    // A cached index that is out of date is ignored, and the missing beside-path stays in mif, so
    // the open below fails and "none" is returned.
    if (FileExists(cached) && IsCacheFileCurrent(cached, media)) mif = cached;
  }
  CFileAccess file;
  if (!FileExists(mif) || !file.Open(mif, efomRead, true)) return info;
  uint8_t bytes[4];
  const uint64_t size = file.GetSize();
  if (size < 4 || file.Read(bytes, 4) != 4) return info;
  const uint32_t version = ReadU32LE(bytes);
  if (version < 1 || version > 2) return info;
  info.sFormat = ".mif v" + std::to_string(version);
  info.uiVersion = version;
  info.sPath = WideToUTF8(mif);
  info.iFrames = IndexFrameCount(version, size);
  return info;
}


// Falls back to the numeric code as text when the code has no known name.
std::string CompressionText(int32_t code) {
  const char16_t* name = CompressionAlgorithmName(code);
  return name ? WideToUTF8(name) : std::to_string(code);
}

// One "key: value" line, or one JSON member.
class COutput {
 public:
  explicit COutput(bool json) : m_bJson(json) {}
  // In JSON, text values are quoted and escaped, while numbers are written bare. A bool prints
  // true/false in JSON and yes/no as text.
  void Text(const char* key, const std::string& value) { Put(key, m_bJson ? JsonString(value) : value); }
  void Number(const char* key, long long value) { Put(key, std::to_string(value)); }
  void Bool(const char* key, bool value) { Put(key, m_bJson ? (value ? "true" : "false") : (value ? "yes" : "no")); }
  // A JSON array of texts; one "key: text" line per text otherwise (none when empty).
  void List(const char* key, const std::vector<std::string>& texts) {
    if (m_bJson) {
      std::string array = "[";
      for (size_t i = 0; i < texts.size(); ++i) array += (i ? ", " : "") + JsonString(texts[i]);
      Put(key, array + "]");
    } else {
      for (const std::string& text : texts) Put(key, text);
    }
  }
  // In JSON this opens a nested object after a separator and resets m_bFirst so that its first
  // member gets no comma. As text it prefixes each following key with the group name, as in "video
  // channel.width". Only one level of nesting is handled.
  void Begin(const char* key) {
    if (m_bJson) {
      Separator();
      std::printf("%s: {", JsonString(key).c_str());
      m_bFirst = true;
    } else {
      m_sPrefix = std::string(key) + ".";
    }
  }
  // Clearing m_bFirst makes the next top-level member get a leading comma after the closed object.
  void End() {
    if (m_bJson) std::printf("}");
    m_sPrefix.clear();
    m_bFirst = false;
  }
  void Open() {
    if (m_bJson) std::printf("{");
  }
  void Close() {
    if (m_bJson) std::printf("}\n");
  }

 private:
  // Writes a comma before every member except the first one in the current object.
  void Separator() {
    if (!m_bFirst) std::printf(", ");
    m_bFirst = false;
  }
  void Put(const char* key, const std::string& value) {
    if (m_bJson) {
      Separator();
      std::printf("%s: %s", JsonString(key).c_str(), value.c_str());
    } else {
      std::printf("%s%s: %s\n", m_sPrefix.c_str(), key, value.c_str());
    }
  }
  bool m_bJson;
  // Starts true so that the first member after Open is written without a comma.
  bool m_bFirst = true;
  std::string m_sPrefix;
};

int RunInfo(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool info MEDIA [--json]\n"
        "Shows what the recording MEDIA's description and index say: device ID, starting and\n"
        "end time, duration, media file type and extension, scrambling, the video and audio\n"
        "channel settings, the index format (\".index\", \".mif v1\", \".mif v2\" or none) and\n"
        "its frame count (index records), the pictures those records hold and the length\n"
        "(HH:MM:SS.mmm: the index's own time; for a legacy \".index\" the pictures at the\n"
        "described frame rate). The end time is the starting time plus the length when the\n"
        "index has time stamps. Numbers of the description that are out of range are replaced\n"
        "(a frame rate outside 1..1000 by 25, other negative or huge numbers by 0) and listed\n"
        "as \"replaced\". Nothing is built or written. --json prints one JSON object.\n"
        "Exit status: 0 done, 1 failed (no readable description), 2 bad usage.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {}, {"--json"}, parsed, error)) {
    std::fprintf(stderr, "info: %s (see --help)\n", error.c_str());
    return 2;
  }
  const std::u16string media = UTF8ToWide(parsed.sMedia);
  std::u16string base, extension;
  if (!SplitRecordingPath(media, base, extension)) {
    std::fprintf(stderr, "info: Bad File Name: %s\n", parsed.sMedia.c_str());
    return 1;
  }
  SRecordingSummary summary;
  // Without a readable description there is nothing to show, so the command fails instead of
  // printing empty fields.
  if (!ReadRecordingSummary(base, summary)) {
    std::fprintf(stderr, "info: no valid description %s.mfd\n", WideToUTF8(base).c_str());
    return 1;
  }
  CXMLDocument document;
  // The description is read again as XML to get the scrambling flag and the channel settings,
  // which the summary does not hold.
  document.LoadFromFile(base + u".mfd");
  CXMLElement root = document.GetRootElement();
  bool scrambled = false;
  // The scrambling flag is looked up only when the root has a media file extension element;
  // otherwise "scrambled" stays false.
  if (root.FindChild(mfd::kMediaFileExtension)) {
    CXMLElement encryption = root.FindChild(mfd::kEncryption);
    if (encryption) encryption.GetAttribute(mfd::kEnable, scrambled);
  }
  SVideoChannelDescription video;
  SAudioChannelDescription audio;
  // Both channel readers add their out-of-range values here, and these become the "replaced" list
  // at the end.
  std::vector<SReplacedValue> replaced;
  const bool hasVideo = ReadVideoChannel(root, video, &replaced);
  const bool hasAudio = ReadAudioChannel(root, audio, &replaced);
  const SIndexInfo index = FindIndex(base, media);
  const char16_t* typeName = MediaFileTypeName(summary.eMediaFileType);

  COutput out(parsed.flags.count("--json") != 0);
  out.Open();
  out.Text("media", parsed.sMedia);
  out.Number("device ID", summary.iDeviceID);
  out.Text("starting time", WideToUTF8(summary.wsStartingTime));
  out.Text("end time", WideToUTF8(summary.wsEndTime));
  out.Number("duration", summary.iDuration);
  out.Text("media file type", typeName ? WideToUTF8(typeName) : "");
  out.Text("media type", MediaTypeOfExtension(extension));
  out.Text("media file extension", WideToUTF8(summary.wsMediaFileExtension));
  out.Bool("local device", summary.bLocalDevice);
  out.Bool("scrambled", scrambled);
  // Each channel group is printed only when its channel was read from the description.
  if (hasVideo) {
    out.Begin("video channel");
    out.Number("index", summary.iVideoChannelIndex);
    out.Text("name", WideToUTF8(video.wsName));
    out.Text("compression", CompressionText(video.eCompression));
    out.Number("bitrate", video.uiBitrate);
    out.Number("width", video.uiWidth);
    out.Number("height", video.uiHeight);
    out.Number("frame rate", video.uiFrameRate);
    out.Number("rotation", video.iRotation);
    out.Bool("deinterlace", video.bDeinterlace);
    out.End();
  }
  if (hasAudio) {
    out.Begin("audio channel");
    out.Number("index", summary.iAudioChannelIndex);
    out.Text("name", WideToUTF8(audio.wsName));
    out.Text("compression", CompressionText(audio.eCompression));
    out.Number("bitrate", audio.uiBitrate);
    out.Number("sample rate", audio.uiSampleRate);
    out.Number("channels", audio.uiNumberOfChannels);
    out.Number("sample size", audio.uiChannelSampleSize);
    out.End();
  }
  out.Text("index format", index.sFormat);
  out.Text("index", index.sPath);
  out.Number("frames", index.iFrames);
  int32_t pictures = 0;
  uint64_t lengthUs = 0;
  PicturesAndLength(index, MediaTypeOfExtension(extension), video.uiFrameRate, pictures, lengthUs);
  out.Number("pictures", pictures);
  out.Text("length", LengthText(lengthUs));
  // The numbers of the description that were out of range, and what is used instead.
  std::vector<std::string> lines;
  for (const SReplacedValue& value : replaced) lines.push_back(DescribeReplacedValue(value));
  // As text, an empty list prints no line at all; in JSON it prints an empty array.
  out.List("replaced", lines);
  out.Close();
  // Returns 0 even when no index was found; in that case the index fields show "none", an empty
  // path and zeros.
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("info", "show a recording's description, channels and index", RunInfo);
