#include "app/recording/description.h"

#include "foundation/stagevars.h"

namespace {

const char16_t* const kMediaFileTypeNames[] = {
    u"Undefined",       u"Audio File", u"Video File",     u"Mixed File",
    u"Files Folder",    u"Locations Log", u"JPEG Image File", u"Events Log",
    u"Debug Log",       u"Transfers List", u"Modem Diagnostic Log",
};
const char16_t* const kCompressionNames[] = {u"Undefined", u"H264", u"AAC", u"PCM", u"PCMU", u"PCMA"};

template <size_t N>
int32_t FindName(const char16_t* const (&names)[N], std::u16string_view wsName) {
  for (size_t i = 0; i < N; ++i)
    if (wsName == names[i]) return static_cast<int32_t>(i);
  return -1;
}

uint32_t ChildUInt(CXMLElement parent, std::u16string_view name, uint32_t fallback) {
  int32_t value = 0;
  CXMLElement child = parent.FindChild(name);
  if (!child || !child.GetText(value)) return fallback;
  return static_cast<uint32_t>(value);
}

void ChildText(CXMLElement parent, std::u16string_view name, std::u16string& out) {
  CXMLElement child = parent.FindChild(name);
  if (child) child.GetText(out);
}

ECompressionAlgorithm ChildCompression(CXMLElement parent) {
  std::u16string text;
  ECompressionAlgorithm algorithm = caUndefined;
  CXMLElement child = parent.FindChild(u"kov:CompressionAlgorithm");
  if (child && child.GetText(text)) ParseCompressionAlgorithm(text, algorithm);
  return algorithm;
}

}  // namespace

const char16_t* MediaFileTypeName(int32_t iCode) {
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

bool ReadVideoChannel(CXMLElement parent, SVideoChannelDescription& channel) {
  channel = SVideoChannelDescription();
  CXMLElement element = parent.FindChild(mfd::kVideoChannel);
  if (!element) return false;
  ChildText(element, u"kov:Name", channel.wsName);
  channel.eCompression = ChildCompression(element);
  element.GetAttribute(u"kov:Index", channel.iIndex);
  channel.uiBitrate = ChildUInt(element, u"kov:Bitrate", 0);
  CXMLElement size = element.FindChild(u"kov:ImageSize");
  int32_t value = 0;
  if (size && size.GetAttribute(u"kov:Width", value)) channel.uiWidth = static_cast<uint32_t>(value);
  if (size && size.GetAttribute(u"kov:Height", value)) channel.uiHeight = static_cast<uint32_t>(value);
  channel.uiFrameRate = ChildUInt(element, u"kov:FrameRate", 0);
  element.GetAttribute(u"kov:Rotation", channel.iRotation);
  CXMLElement deinterlace = element.FindChild(u"kov:Deinterlace");
  if (deinterlace) deinterlace.GetText(channel.bDeinterlace);
  return true;
}

bool ReadAudioChannel(CXMLElement parent, SAudioChannelDescription& channel) {
  channel = SAudioChannelDescription();
  CXMLElement element = parent.FindChild(mfd::kAudioChannel);
  if (!element) return false;
  ChildText(element, u"kov:Name", channel.wsName);
  channel.eCompression = ChildCompression(element);
  element.GetAttribute(u"kov:Index", channel.iIndex);
  channel.uiBitrate = ChildUInt(element, u"kov:Bitrate", 0);
  channel.uiSampleRate = ChildUInt(element, u"kov:SampleRate", 0);
  channel.uiNumberOfChannels = ChildUInt(element, u"kov:NumberOfChannels", 0);
  channel.uiChannelSampleSize = ChildUInt(element, u"kov:ChannelSampleSize", 0);
  return true;
}

int32_t LoadRecordingDescription(CRecordingState& state, const std::u16string& wsBasePath,
                                 const std::function<void()>& keyNeeded) {
  CExVarsFrame frame("MF::LMFD");
  EXV_ATTACH_NAMED(frame, "wszBasePath", wsBasePath.c_str(), evtWString);
  const std::u16string path = wsBasePath + u".mfd";
  state.m_iDeviceID = 0;
  state.m_iRotation = 0;
  state.m_wsStartingTime.clear();
  state.m_bHasVideoChannel = state.m_bHasAudioChannel = false;
  state.m_videoChannel = SVideoChannelDescription();
  state.m_audioChannel = SAudioChannelDescription();

  CXMLDocument document;
  document.LoadFromFile(path);
  CXMLElement root = document.GetRootElement();
  if (!root) return eldNotLoaded;

  CXMLElement deviceID = root.FindChild(mfd::kDeviceID);
  if (deviceID) deviceID.GetText(state.m_iDeviceID);
  ChildText(root, mfd::kStartingTime, state.m_wsStartingTime);

  if (!root.FindChild(mfd::kMediaFileExtension)) return eldNoChannels;

  CXMLElement encryption = root.FindChild(mfd::kEncryption);
  if (!encryption)
    state.m_bEncryptionEnabled = false;
  else
    encryption.GetAttribute(mfd::kEnable, state.m_bEncryptionEnabled);

  if (state.m_bEncryptionEnabled && state.m_key.GetLength() == 0) {
    if (keyNeeded) keyNeeded();
    return eldKeyNeeded;
  }

  state.m_bHasAudioChannel = ReadAudioChannel(root, state.m_audioChannel);
  state.m_bHasVideoChannel = ReadVideoChannel(root, state.m_videoChannel);
  if (state.m_bHasVideoChannel) {
    state.m_iFrameRate.store(static_cast<int32_t>(state.m_videoChannel.uiFrameRate));
    state.m_iVideoBitrate.store(static_cast<int32_t>(state.m_videoChannel.uiBitrate));
    state.m_iRotation = state.m_videoChannel.iRotation;
  }
  if (state.m_bHasAudioChannel) state.m_iAudioBitrate.store(static_cast<int32_t>(state.m_audioChannel.uiBitrate));
  return (state.m_bHasVideoChannel || state.m_bHasAudioChannel) ? eldWithChannels : eldNoChannels;
}
