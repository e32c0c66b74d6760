/*
 * Reads a recording's .mfd description into CRecordingState and maps media-type and compression
 * names to codes and back. The name tables are indexed by code, and FindName searches them
 * linearly. Each channel number goes through ChannelNumber, which replaces an out-of-range value
 * and records it. LoadRecordingDescription clears the description fields, loads the XML and reads
 * device ID and starting time. It stops early when the extension element is missing or a key is
 * needed, and otherwise reads the audio and video channels and copies their settings into the
 * state.
 */
#include "app/recording/description.h"

#include <algorithm>
#include <climits>

#include "foundation/stagevars.h"
#include "foundation/textutil.h"

namespace {

// Each name's array index is its code in both directions, so inserting or reordering names changes
// the codes.
const char16_t* const kMediaFileTypeNames[] = {
    u"Undefined",       u"Audio File", u"Video File",     u"Mixed File",
    u"Files Folder",    u"Locations Log", u"JPEG Image File", u"Events Log",
    u"Debug Log",       u"Transfers List", u"Modem Diagnostic Log",
};
const char16_t* const kCompressionNames[] = {u"Undefined", u"H264", u"AAC", u"PCM", u"PCMU", u"PCMA"};

template <size_t N>
int32_t FindName(const char16_t* const (&names)[N], std::u16string_view wsName) {
  // Exact, case-sensitive match; -1 when no name matches.
  for (size_t i = 0; i < N; ++i)
    if (wsName == names[i]) return static_cast<int32_t>(i);
  return -1;
}

// A decimal text as ParseInt reads it (leading spaces, a sign, digits up to the first other
// character; no digits give 0), without wrapping: far out of range is kept far out.
int64_t WideNumber(const std::u16string& wsText) {
  size_t i = 0;
  while (i < wsText.size() && (wsText[i] == u' ' || wsText[i] == u'\t' || wsText[i] == u'\r' || wsText[i] == u'\n')) ++i;
  bool negative = false;
  if (i < wsText.size() && (wsText[i] == u'-' || wsText[i] == u'+')) negative = wsText[i++] == u'-';
  int64_t value = 0;
  for (; i < wsText.size() && wsText[i] >= u'0' && wsText[i] <= u'9'; ++i)
    value = std::min<int64_t>(value * 10 + (wsText[i] - u'0'), int64_t{1} << 40);
  return negative ? -value : value;
}

// Reads one number of a channel (an element's text, or an attribute of `element` when
// `attribute` is given) within [minimum, maximum]; a value outside is replaced by
// `replacement` and recorded. Absent: `fallback`.
uint32_t ChannelNumber(CXMLElement element, std::u16string_view attribute, int64_t minimum, int64_t maximum,
                       uint32_t fallback, uint32_t replacement, const std::string& sName,
                       std::vector<SReplacedValue>* pReplaced) {
  std::u16string text;
  // An empty attribute means the element's own text; a missing element or text returns the
  // fallback without recording anything.
  if (attribute.empty() ? !(element && element.GetText(text)) : !(element && element.GetAttribute(attribute, text)))
    return fallback;
  const int64_t value = WideNumber(text);
  if (value >= minimum && value <= maximum) return static_cast<uint32_t>(value);
  // The original text is kept, e.g. a bitrate of "-5" is recorded and later described as "audio
  // channel.bitrate -5 is out of range; 0 is used".
  if (pReplaced) pReplaced->push_back({sName, WideToUTF8(text), replacement});
  return replacement;
}

uint32_t ChildCount(CXMLElement parent, std::u16string_view name, const std::string& sName,
                    std::vector<SReplacedValue>* pReplaced) {
  // Both fallback and replacement are 0, so an absent or out-of-range count reads as 0.
  return ChannelNumber(parent.FindChild(name), {}, 0, INT32_MAX, 0, 0, sName, pReplaced);
}

void ChildText(CXMLElement parent, std::u16string_view name, std::u16string& out) {
  CXMLElement child = parent.FindChild(name);
  if (child) child.GetText(out);
}

ECompressionAlgorithm ChildCompression(CXMLElement parent) {
  std::u16string text;
  ECompressionAlgorithm algorithm = caUndefined;
  CXMLElement child = parent.FindChild(u"kov:CompressionAlgorithm");
  // An unknown name leaves caUndefined, because the parser writes only on a match.
  if (child && child.GetText(text)) ParseCompressionAlgorithm(text, algorithm);
  return algorithm;
}

}  // namespace

const char16_t* MediaFileTypeName(int32_t iCode) {
  // Out-of-range codes give null, which the Write functions take as "leave the element unchanged".
  if (iCode < 0 || iCode >= static_cast<int32_t>(std::size(kMediaFileTypeNames))) return nullptr;
  return kMediaFileTypeNames[iCode];
}

bool ParseMediaFileType(std::u16string_view wsName, EMediaFileType& eType) {
  int32_t code = FindName(kMediaFileTypeNames, wsName);
  if (code < 0) return false;
  eType = static_cast<EMediaFileType>(code);
  return true;
}

const char16_t* CompressionAlgorithmName(int32_t iCode) {
  if (iCode < 0 || iCode >= static_cast<int32_t>(std::size(kCompressionNames))) return nullptr;
  return kCompressionNames[iCode];
}

bool ParseCompressionAlgorithm(std::u16string_view wsName, ECompressionAlgorithm& eAlgorithm) {
  int32_t code = FindName(kCompressionNames, wsName);
  if (code < 0) return false;
  eAlgorithm = static_cast<ECompressionAlgorithm>(code);
  return true;
}

void WriteMediaFileType(CXMLElement element, int32_t iCode) {
  if (const char16_t* name = MediaFileTypeName(iCode)) element.SetText(name);
}

void WriteCompressionAlgorithm(CXMLElement element, int32_t iCode) {
  if (const char16_t* name = CompressionAlgorithmName(iCode)) element.SetText(name);
}

std::string DescribeReplacedValue(const SReplacedValue& value) {
  return value.sName + " " + value.sText + " is out of range; " + std::to_string(value.iReplacement) + " is used";
}

bool ReadVideoChannel(CXMLElement parent, SVideoChannelDescription& channel, std::vector<SReplacedValue>* pReplaced) {
  // Reset first, so fields absent from the description keep their defaults.
  channel = SVideoChannelDescription();
  CXMLElement element = parent.FindChild(mfd::kVideoChannel);
  if (!element) return false;
  ChildText(element, u"kov:Name", channel.wsName);
  channel.eCompression = ChildCompression(element);
  element.GetAttribute(u"kov:Index", channel.iIndex);
  channel.uiBitrate = ChildCount(element, u"kov:Bitrate", "video channel.bitrate", pReplaced);
  CXMLElement size = element.FindChild(u"kov:ImageSize");
  // When ImageSize is absent, size is an empty element and ChannelNumber returns the fallback 0.
  channel.uiWidth = ChannelNumber(size, u"kov:Width", 0, INT32_MAX, 0, 0, "video channel.width", pReplaced);
  channel.uiHeight = ChannelNumber(size, u"kov:Height", 0, INT32_MAX, 0, 0, "video channel.height", pReplaced);
  // An absent frame rate gives 0; one outside the allowed range becomes kDefaultFrameRate and is
  // recorded.
  channel.uiFrameRate = ChannelNumber(element.FindChild(u"kov:FrameRate"), {}, kMinDescriptionFrameRate,
                                      kMaxDescriptionFrameRate, 0, kDefaultFrameRate, "video channel.frame rate",
                                      pReplaced);
  element.GetAttribute(u"kov:Rotation", channel.iRotation);
  CXMLElement deinterlace = element.FindChild(u"kov:Deinterlace");
  if (deinterlace) deinterlace.GetText(channel.bDeinterlace);
  return true;
}

bool ReadAudioChannel(CXMLElement parent, SAudioChannelDescription& channel, std::vector<SReplacedValue>* pReplaced) {
  channel = SAudioChannelDescription();
  CXMLElement element = parent.FindChild(mfd::kAudioChannel);
  if (!element) return false;
  ChildText(element, u"kov:Name", channel.wsName);
  channel.eCompression = ChildCompression(element);
  element.GetAttribute(u"kov:Index", channel.iIndex);
  channel.uiBitrate = ChildCount(element, u"kov:Bitrate", "audio channel.bitrate", pReplaced);
  channel.uiSampleRate = ChildCount(element, u"kov:SampleRate", "audio channel.sample rate", pReplaced);
  channel.uiNumberOfChannels = ChildCount(element, u"kov:NumberOfChannels", "audio channel.channels", pReplaced);
  channel.uiChannelSampleSize = ChildCount(element, u"kov:ChannelSampleSize", "audio channel.sample size", pReplaced);
  return true;
}

int32_t LoadRecordingDescription(CRecordingState& state, const std::u16string& wsBasePath,
                                 const std::function<void()>& keyNeeded) {
  CExVarsFrame frame("MF::LMFD");
  EXV_ATTACH_NAMED(frame, "wszBasePath", wsBasePath.c_str(), evtWString);
  const std::u16string path = wsBasePath + u".mfd";
  // Cleared before loading, so any early return leaves these fields empty rather than holding
  // values from an earlier recording.
  state.m_iDeviceID = 0;
  state.m_iRotation = 0;
  state.m_wsStartingTime.clear();
  state.m_bHasVideoChannel = state.m_bHasAudioChannel = false;
  state.m_vReplacedValues.clear();
  state.m_videoChannel = SVideoChannelDescription();
  state.m_audioChannel = SAudioChannelDescription();

  CXMLDocument document;
  document.LoadFromFile(path);
  CXMLElement root = document.GetRootElement();
  // The load result itself is not checked; a missing root element is what signals failure.
  if (!root) return eldNotLoaded;

  CXMLElement deviceID = root.FindChild(mfd::kDeviceID);
  if (deviceID) deviceID.GetText(state.m_iDeviceID);
  ChildText(root, mfd::kStartingTime, state.m_wsStartingTime);

  // Device ID and starting time are already read when this returns eldNoChannels.
  if (!root.FindChild(mfd::kMediaFileExtension)) return eldNoChannels;

  CXMLElement encryption = root.FindChild(mfd::kEncryption);
  // No Encryption element means the media is not scrambled.
  if (!encryption)
    state.m_bEncryptionEnabled = false;
  else
    encryption.GetAttribute(mfd::kEnable, state.m_bEncryptionEnabled);

  // A key is needed only when scrambling is enabled and no key bytes are set; the callback runs
  // before returning, and no channels are read.
  if (state.m_bEncryptionEnabled && state.m_key.GetLength() == 0) {
    if (keyNeeded) keyNeeded();
    return eldKeyNeeded;
  }

  std::vector<SReplacedValue> replaced;
  // Audio is read before video, so audio replacements are listed first.
  state.m_bHasAudioChannel = ReadAudioChannel(root, state.m_audioChannel, &replaced);
  state.m_bHasVideoChannel = ReadVideoChannel(root, state.m_videoChannel, &replaced);
  for (const SReplacedValue& value : replaced) state.m_vReplacedValues.push_back(DescribeReplacedValue(value));
  if (state.m_bHasVideoChannel) {
    // A video channel without a frame rate still means the default rate.
    const uint32_t rate = state.m_videoChannel.uiFrameRate;
    state.m_iFrameRate.store(rate == 0 ? kDefaultFrameRate : static_cast<int32_t>(rate));
    state.m_iVideoBitrate.store(static_cast<int32_t>(state.m_videoChannel.uiBitrate));
    state.m_iRotation = state.m_videoChannel.iRotation;
  }
  if (state.m_bHasAudioChannel) state.m_iAudioBitrate.store(static_cast<int32_t>(state.m_audioChannel.uiBitrate));
  // Either channel is enough for eldWithChannels.
  return (state.m_bHasVideoChannel || state.m_bHasAudioChannel) ? eldWithChannels : eldNoChannels;
}
