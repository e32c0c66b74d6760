// The recording description file, base path + ".mfd": a small XML document naming the
// device, the starting time, the media file's type and extension, whether the media is
// scrambled, and the channel settings. The player only reads it.
#pragma once

#include "app/recording/recordingstate.h"
#include "app/recording/recordingtypes.h"
#include "foundation/xml.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Element and attribute names of the description (prefix "kov").
namespace mfd {
inline constexpr char16_t kDeviceID[] = u"kov:DeviceID";
inline constexpr char16_t kStartingTime[] = u"kov:StartingTime";
inline constexpr char16_t kMediaFileExtension[] = u"kov:MediaFileExtension";
inline constexpr char16_t kMediaFileType[] = u"kov:MediaFileType";
inline constexpr char16_t kEncryption[] = u"kov:Encryption";
inline constexpr char16_t kEnable[] = u"kov:Enable";
inline constexpr char16_t kLocalDevice[] = u"kov:LocalDevice";
inline constexpr char16_t kVideoChannel[] = u"kov:VideoChannel";
inline constexpr char16_t kAudioChannel[] = u"kov:AudioChannel";
}  // namespace mfd

// The name tables, looked up by exact, case-sensitive comparison; the first match wins.
// A code without a name gives null (and writes nothing).
const char16_t* MediaFileTypeName(int32_t iCode);
bool ParseMediaFileType(std::u16string_view wsName, EMediaFileType& eType);
const char16_t* CompressionAlgorithmName(int32_t iCode);
bool ParseCompressionAlgorithm(std::u16string_view wsName, ECompressionAlgorithm& eAlgorithm);
// Writes the name of a code as the element's text; nothing for a code without a name.
void WriteMediaFileType(CXMLElement element, int32_t iCode);
void WriteCompressionAlgorithm(CXMLElement element, int32_t iCode);

// A number of the description that is out of range and was replaced: sizes, bit rates,
// sample rates, channel counts and sample sizes below 0 or above 2147483647 read as 0
// (unknown), so that none is ever shown as a wrapped unsigned number; a frame rate outside
// kMinDescriptionFrameRate..kMaxDescriptionFrameRate (0 included) reads as the default 25.
inline constexpr int32_t kMinDescriptionFrameRate = 1;
inline constexpr int32_t kMaxDescriptionFrameRate = 1000;
inline constexpr int32_t kDefaultFrameRate = 25;
struct SReplacedValue {
  std::string sName;    // "video channel.frame rate"
  std::string sText;    // the text of the description, as written there
  int64_t iReplacement = 0;
};
// "video channel.frame rate -25 is out of range; 25 is used".
std::string DescribeReplacedValue(const SReplacedValue& value);

// Fill the description with its defaults, then read the kov:VideoChannel / kov:AudioChannel
// child of `parent`. False when the parent has no such child (the defaults stay). Values out
// of range are replaced (see above) and, when pReplaced is given, appended to it.
bool ReadVideoChannel(CXMLElement parent, SVideoChannelDescription& channel,
                      std::vector<SReplacedValue>* pReplaced = nullptr);
bool ReadAudioChannel(CXMLElement parent, SAudioChannelDescription& channel,
                      std::vector<SReplacedValue>* pReplaced = nullptr);

// Results of LoadRecordingDescription.
enum ELoadDescriptionResult : int32_t {
  eldNotLoaded = 1,       // no description could be loaded
  eldKeyNeeded = 3,       // scrambled, and no key has been entered: the open stops
  eldNoChannels = 4,      // loaded, but without an extension or without any channel
  eldWithChannels = 5,    // loaded with at least one channel description
};

// Reads base path + ".mfd" into the recording state; the values it replaced are in the
// state's m_vReplacedValues. When the recording is scrambled and no
// key is set, `keyNeeded` (if given) is called: the window shows the key dialog, which opens
// the recording again once a key is confirmed.
int32_t LoadRecordingDescription(CRecordingState& state, const std::u16string& wsBasePath,
                                 const std::function<void()>& keyNeeded = {});
