#include "app/recording/mediafileset.h"

#include "mediaplayer.h"
#include "app/recording/decryption.h"
#include "app/recording/description.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/indexcache.h"
#include "app/recording/indexfile.h"
#include "app/recording/keycheck.h"
#include "foundation/logger.h"
#include "platform/errortext.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

#include <algorithm>
#include <filesystem>

namespace {

// The bytes before the first indexed frame serve as the stream header; anything larger
// than this is not a header but a damaged index, and is not read into memory.
constexpr uint64_t kMaxLeadingHeaderSize = 16u * 1024 * 1024;

}  // namespace

bool SplitRecordingPath(const std::u16string& wsFullPath, std::u16string& wsBasePath, std::u16string& wsExtension) {
  size_t found = wsFullPath.find_last_of(u"./\\");
  if (found == std::u16string::npos || found == 0 || wsFullPath[found] != u'.') return false;
  wsBasePath = wsFullPath.substr(0, found);
  wsExtension = wsFullPath.substr(found + 1);
  return true;
}

std::string MediaTypeOfExtension(const std::u16string& wsExtension) {
  std::string type = WideToUTF8(wsExtension);
  MakeLowerASCII(type);
  return type;
}

bool SetRecordingPath(CRecordingState& state, const std::u16string& wsFullPath) {
  std::u16string base, extension;
  if (!SplitRecordingPath(wsFullPath, base, extension)) return false;
  state.m_wsFullPath = wsFullPath;
  state.m_wsBasePath = base;
  state.m_wsExtension = extension;
  state.m_sMediaType = MediaTypeOfExtension(extension);
  return true;
}

CMediaFileSet::CMediaFileSet(CRecordingState& state) : m_state(state) {}

CMediaFileSet::~CMediaFileSet() { CloseRecording(); }

std::string CMediaFileSet::GetScanKey() const {
  return m_state.m_bEncryptionEnabled ? m_state.m_key.GetBytes() : std::string();
}

void CMediaFileSet::CloseRecording() {
  m_media.Close();
  m_index.Close();
  m_sHeader.clear();
}

std::u16string CMediaFileSet::FindCompanion(const std::u16string& wsSuffix, uint64_t uiMinimumSize) const {
  const std::u16string beside = m_state.m_wsBasePath + wsSuffix;
  if (wsSuffix == u".mif" && m_memoryIndex && m_wsMemoryIndexFor == MediaPath()) return m_memoryIndex->Path();
  // An index rebuilt into the cache because the damaged one beside could not be replaced.
  if (wsSuffix == u".mif" && m_wsRebuiltFor == MediaPath()) {
    const std::u16string cached = IndexCachePath(MediaPath(), wsSuffix);
    if (FileExists(cached) && IsCacheFileCurrent(cached, MediaPath())) return cached;
  }
  if (FileExists(beside) && GetFileSizeByPath(beside) >= uiMinimumSize) return beside;
  const std::u16string cached = IndexCachePath(MediaPath(), wsSuffix);
  if (FileExists(cached) && GetFileSizeByPath(cached) >= uiMinimumSize && IsCacheFileCurrent(cached, MediaPath()))
    return cached;
  return FileExists(beside) ? beside : std::u16string();
}

bool CMediaFileSet::BuildCompanion(const std::u16string& wsSuffix,
                                   const std::function<bool(const std::u16string&)>& build) {
  const std::u16string beside = m_state.m_wsBasePath + wsSuffix;
  if (IsFolderWritable(FolderOfPath(beside))) {
    const bool existed = FileExists(beside);
    if (build(beside)) return true;
    // Built but nothing found, or the file could be created: no reason to try elsewhere.
    if (existed || FileExists(beside)) return false;
  }
  if (!CreateIndexCacheFolder()) return false;
  return build(IndexCachePath(MediaPath(), wsSuffix));
}

bool CMediaFileSet::LoadStreamHeader(IMediaStreamPlayer* player) {
  CExVarsFrame frame("MF::LSH");
  m_sHeader.clear();
  m_state.m_wsHeaderPath.clear();
  std::u16string path = FindCompanion(u".header", 0);
  CFileAccess file;
  bool opened = !path.empty() && file.Open(path, efomRead, true);
  if (!opened) {
    const std::string key = GetScanKey();
    bool built = false;
    if (m_state.m_sMediaType == "h264") {
      built = BuildCompanion(u".header", [&](const std::u16string& target) {
        path = target;
        return BuildH264StreamHeader(m_media, target, key);
      });
    } else if (m_state.m_sMediaType == "flv") {
      built = BuildCompanion(u".header", [&](const std::u16string& target) {
        path = target;
        return BuildFlvStreamHeader(m_media, target, key);
      });
    }
    opened = built && file.Open(path, efomRead, true);
    // With no writable place for the header it is read from the media on every open.
    if (!opened && ReadStreamHeader(m_media, m_state.m_sMediaType, key, m_sHeader) &&
        m_sHeader.size() <= kMaxLeadingHeaderSize) {
      if (player) player->SetStreamHeader(m_sHeader.data(), static_cast<int32_t>(m_sHeader.size()));
      return true;
    }
    if (!opened) {
      m_sHeader.clear();
      if (player) player->SetStreamHeader(nullptr, 0);
      return false;
    }
  }
  const uint64_t size = file.GetSize();
  if (size == 0 || size > kMaxLeadingHeaderSize) return false;
  m_sHeader.resize(size);
  if (file.Read(m_sHeader.data(), static_cast<uint32_t>(size)) != size) {
    m_sHeader.clear();
    return false;
  }
  m_state.m_wsHeaderPath = path;
  if (player) player->SetStreamHeader(m_sHeader.data(), static_cast<int32_t>(m_sHeader.size()));
  return true;
}

bool CMediaFileSet::TryOpenIndexFiles() {
  m_index.Close();
  m_state.m_uiIndexVersion = 0;
  m_state.m_bIndexHasTimestamps = false;
  m_state.m_iFrameCount.store(0);

  // The legacy frame index, when it holds anything.
  std::u16string path = m_state.m_wsBasePath + u".index";
  if (FileExists(path) && m_index.Open(path, efomRead, true)) {
    uint64_t size = m_index.GetSize();
    if (size > 0) {
      m_state.m_wsIndexPath = path;
      m_state.m_iFrameCount.store(IndexFrameCount(0, size));
      return true;
    }
    m_index.Close();
  }

  // The media index: the header and at least one record, beside the media or in the cache.
  // One with no record, or of a version this player does not know, is built anew.
  path = FindCompanion(u".mif", 4 + kIndexRecordSize[1]);
  if (path.empty() || !m_index.Open(path, efomRead, true)) return false;
  uint8_t versionBytes[4];
  uint64_t size = m_index.GetSize();
  uint32_t version = 0;
  if (size >= 4 && m_index.Read(versionBytes, 4) == 4) version = ReadU32LE(versionBytes);
  if (version == 0 || !IsKnownIndexVersion(version) || IndexFrameCount(version, size) == 0) {
    m_index.Close();
    return false;
  }
  m_state.m_wsIndexPath = path;
  m_state.m_uiIndexVersion = version;
  m_state.m_bIndexHasTimestamps = true;
  m_state.m_iFrameCount.store(IndexFrameCount(version, size));
  m_wsIndexDamage = DescribeIndexDamage(version, size);
  return true;
}

std::u16string CMediaFileSet::DescribeIndexDamage(uint32_t uiVersion, uint64_t uiSize) {
  const uint64_t recordSize = IndexRecordSize(uiVersion);
  const uint64_t stray = (uiSize - 4) % recordSize;
  const int32_t count = IndexFrameCount(uiVersion, uiSize);
  SIndexRecord last;
  const uint64_t mediaSize = static_cast<uint64_t>(m_state.m_iMediaFileSize);
  std::u16string what;
  if (stray != 0) what = u"it ends inside a record (" + UTF8ToWide(std::to_string(stray)) + u" stray bytes)";
  if (count > 0 && m_index.SetPosition(static_cast<int64_t>(IndexRecordPosition(uiVersion, count - 1))) &&
      ::ReadIndexRecord(m_index, uiVersion, last) && (last.iType != irtEnd || last.uiOffset != mediaSize)) {
    if (!what.empty()) what += u"; ";
    what += u"its " + UTF8ToWide(std::to_string(count)) + u" records cover " + UTF8ToWide(std::to_string(last.uiOffset)) +
            u" of the media's " + UTF8ToWide(std::to_string(mediaSize)) + u" bytes and end without an end record";
    if (last.iType == irtEnd) what = u"its end record lies at byte " + UTF8ToWide(std::to_string(last.uiOffset)) +
                                     u", the media has " + UTF8ToWide(std::to_string(mediaSize));
  }
  m_index.SetPosition(static_cast<int64_t>(IndexRecordPosition(uiVersion, 0)));
  return what;
}

bool CMediaFileSet::CompanionBuildNeeded() {
  const std::string& type = m_state.m_sMediaType;
  if ((type == "h264" || type == "flv") && FindCompanion(u".header", 0).empty()) return true;
  const bool present = TryOpenIndexFiles();
  m_index.Close();
  return !present;
}

bool CMediaFileSet::OpenFrameIndex() {
  CExVarsFrame frame("MF::OFI");
  m_bIndexBuildCancelled = false;
  if (!m_bRebuilding && TryOpenIndexFiles()) return true;
  const std::string key = GetScanKey();
  const std::string& type = m_state.m_sMediaType;
  SProgress* progress = m_pIndexProgress;
  std::function<bool(const std::u16string&, EIndexWrite)> build;
  if (type == "h264") {
    const int32_t frameRate = m_state.m_iFrameRate.load();
    build = [&, frameRate](const std::u16string& target, EIndexWrite write) {
      return BuildH264FrameIndex(m_media, target, frameRate, key, progress, write);
    };
  } else if (type == "flv") {
    build = [&](const std::u16string& target, EIndexWrite write) {
      return BuildFlvFrameIndex(m_media, target, key, progress, write);
    };
  } else if (type == "aac") {
    build = [&](const std::u16string& target, EIndexWrite write) {
      return BuildAacFrameIndex(m_media, target, key, progress, write);
    };
  }
  bool built = false;
  if (build) {
    if (progress) progress->Reset();
    if (m_indexBuildHook) m_indexBuildHook(-1);
    built = BuildCompanion(u".mif", [&](const std::u16string& target) {
      // A cancelled build is not tried again in the cache folder.
      return !ProgressCancelled(progress) && build(target, EIndexWrite::ViaTemporaryName);
    });
    if (!built && !ProgressCancelled(progress)) built = BuildIndexInMemory(build);
    // A rebuilt index that could not replace the damaged one beside the media is used from
    // the cache folder.
    if (built && m_bRebuilding && FileExists(IndexCachePath(MediaPath(), u".mif")) &&
        IsCacheFileCurrent(IndexCachePath(MediaPath(), u".mif"), MediaPath()) &&
        !IsFolderWritable(FolderOfPath(m_state.m_wsBasePath + u".mif")))
      m_wsRebuiltFor = MediaPath();
    m_bIndexBuildCancelled = !built && ProgressCancelled(progress);
    if (m_indexBuildHook) m_indexBuildHook(built ? ewoDone : m_bIndexBuildCancelled ? ewoCancelled : ewoFailed);
  }
  if (built && TryOpenIndexFiles()) return true;
  if (m_bIndexBuildCancelled) return false;  // the user stopped it: no message
  if (m_openProblem) m_openProblem(EOpenProblem::MissingFrameIndex, u"Missing Frames Index");
  return false;
}

bool CMediaFileSet::BuildIndexInMemory(const std::function<bool(const std::u16string&, EIndexWrite)>& build) {
  auto memory = std::make_unique<CMemoryFile>("quillon-index");
  if (!memory->IsValid() || !build(memory->Path(), EIndexWrite::InPlace)) return false;
  m_memoryIndex = std::move(memory);
  m_wsMemoryIndexFor = MediaPath();
  if (LoggerWants(m_pLogger, lsWarning)) {
    const std::string text = "The frame index of " + WideToUTF8(MediaPath()) +
                             " is kept in memory: neither the recording's folder nor the cache folder can be written";
    m_pLogger->Log(lsWarning, text.c_str());
  }
  return true;
}

bool CMediaFileSet::SetPositionByFrameIndex(int32_t n) {
  CExVarsFrame frame("MF::SPBFI");
  int32_t iFrame = n;
  EXV_ATTACH(frame, iFrame, evtInt);
  if (!m_index.IsOpen() || n < 0 || n >= m_state.m_iFrameCount.load()) return false;
  return m_index.SetPosition(static_cast<int64_t>(IndexRecordPosition(m_state.m_uiIndexVersion, n)));
}

bool CMediaFileSet::ReadIndexRecord(SIndexRecord& record) {
  if (!m_index.IsOpen()) return false;
  return ::ReadIndexRecord(m_index, m_state.m_uiIndexVersion, record);
}

bool CMediaFileSet::ReadNextIndexRecord() {
  SIndexRecord record;
  if (!ReadIndexRecord(record)) return false;
  m_state.m_currentRecord = record;
  if (!m_media.SetPosition(static_cast<int64_t>(record.uiOffset))) return false;
  m_state.m_iKeyPosition = KeyPositionForOffset(record.uiOffset, static_cast<int32_t>(GetScanKey().size()));
  return true;
}

bool CMediaFileSet::ReadFrame(uint64_t uiOffset, uint32_t uiSize, IMediaStreamTarget* target) {
  if (!m_media.IsOpen()) return false;
  // A damaged index may name a frame larger than the media file: that read would come up
  // short anyway, so it fails before the buffer grows to the named size.
  const uint64_t mediaSize = m_media.GetSize();
  if (uiOffset > mediaSize || uiSize > mediaSize - uiOffset) return false;
  if (uiSize > m_sFrame.size()) m_sFrame.resize(uiSize);
  if (!m_media.SetPosition(static_cast<int64_t>(uiOffset))) return false;
  if (uiSize > 0 && m_media.Read(m_sFrame.data(), uiSize) != uiSize) return false;
  const std::string key = GetScanKey();
  int32_t position = KeyPositionForOffset(uiOffset, static_cast<int32_t>(key.size()));
  UnscrambleBuffer(key, position, reinterpret_cast<uint8_t*>(m_sFrame.data()), uiSize);
  m_state.m_iKeyPosition = position;
  if (target == nullptr) return true;
  // FLV: bytes after the frame's tags that are no tag (an overwritten tag header, passed over
  // by the index scan) stay behind. The plug-in's demultiplexer would read a broken size
  // field there and take the rest of the stream as one packet.
  uint32_t uiFed = uiSize;
  if (m_state.m_sMediaType == "flv")
    uiFed = static_cast<uint32_t>(WholeFlvTagsLength(reinterpret_cast<const uint8_t*>(m_sFrame.data()), uiSize));
  return target->Write(m_sFrame.data(), static_cast<int32_t>(uiFed), 0);
}

bool CMediaFileSet::OpenRecording(IMediaStreamPlayer* player) {
  CExVarsFrame frame("MF::OR");
  EXV_ATTACH_NAMED(frame, "wszMediaPath", m_state.m_wsFullPath.c_str(), evtWString);
  CloseRecording();
  m_bIndexBuildCancelled = false;
  m_bKeyRejected = false;
  m_wsIndexDamage.clear();
  m_bRebuilding = m_bRebuildIndex.exchange(false);
  if (m_wsRebuiltFor != MediaPath()) m_wsRebuiltFor.clear();
  m_state.m_iSectionStartFrame.store(-1);
  m_state.m_iSectionEndFrame.store(-1);
  m_state.m_bEncryptionEnabled = false;
  m_state.m_bEndOfDataReached.store(false);
  m_state.m_bEndHandled.store(false);
  m_state.m_iFrameCount.store(0);
  m_state.m_iCurrentFrame.store(0);
  m_state.m_wsIndexPath.clear();
  m_state.m_wsHeaderPath.clear();

  const std::u16string media = MediaPath();
  auto refuse = [&](const std::u16string& wsWhy) {
    CloseRecording();
    if (m_openProblem) m_openProblem(EOpenProblem::CannotOpen, u"Cannot open " + media + u": " + wsWhy);
    return false;
  };
  std::error_code ec;
  if (std::filesystem::is_directory(WideToUTF8(media), ec)) return refuse(u"it is a folder, not a media file.");
  if (!GetFileTimes(media, &m_state.m_uiCreationTime, &m_state.m_uiLastAccessTime, &m_state.m_uiLastWriteTime))
    return refuse(u"the file does not exist.");
  if (!m_media.Open(media, efomRead, true))
    return refuse(u"the file cannot be read (" + UTF8ToWide(SystemErrorText(m_media.GetLastError())) + u").");
  m_state.m_iMediaFileSize = static_cast<int64_t>(m_media.GetSize());
  if (m_state.m_iMediaFileSize == 0) return refuse(u"the file is empty; there is nothing to play.");
  m_state.m_sMediaType = MediaTypeOfExtension(m_state.m_wsExtension);

  if (LoadRecordingDescription(m_state, m_state.m_wsBasePath, m_keyNeeded) == eldKeyNeeded) {
    CloseRecording();
    return false;
  }
  if (LoggerWants(m_pLogger, lsWarning))
    for (const std::string& line : m_state.m_vReplacedValues) {
      const std::string text = "Description of " + WideToUTF8(m_state.m_wsFullPath) + ": " + line;
      m_pLogger->Log(lsWarning, text.c_str());
    }
  // A wrong key must not poison the recording with an index or header built from wrong
  // bytes: those would be reused with the right key later. With the index already there a
  // wrong key would still play garbage pictures, so the key is checked on every open.
  const std::string key = GetScanKey();
  const bool buildNeeded = CompanionBuildNeeded();
  if (!key.empty() && !KeyUnscramblesMedia(m_media, m_state.m_sMediaType, key)) {
    CloseRecording();
    m_state.m_iFrameCount.store(0);
    m_bKeyRejected = true;
    if (m_keyRejected) m_keyRejected();
    else if (m_keyNeeded) m_keyNeeded();
    return false;
  }
  // Bytes that are not the media type (random bytes, another kind of file) would give an
  // index of one record and a player that shows nothing: said at once instead.
  if (key.empty() && buildNeeded && !KeyUnscramblesMedia(m_media, m_state.m_sMediaType, key))
    return refuse(u"the file does not hold " + UTF8ToWide(m_state.m_sMediaType) + u" media.");
  if (m_eventsLoader) m_eventsLoader(m_state);

  const bool headerHanded = LoadStreamHeader(player);
  if (!OpenFrameIndex() || !ReadNextIndexRecord()) {
    CloseRecording();
    m_state.m_iFrameCount.store(0);
    return false;
  }

  // A damaged index plays what it holds; the window offers to build it anew.
  if (!m_wsIndexDamage.empty() && m_indexDamaged) m_indexDamaged(m_state.m_wsIndexPath, m_wsIndexDamage);
  const uint64_t first = m_state.m_currentRecord.uiOffset;
  if (headerHanded || first == 0) return true;
  // The bytes before the first indexed frame are the stream header.
  std::string header;
  if (first <= kMaxLeadingHeaderSize && m_media.SetPosition(0)) {
    header.resize(first);
    if (m_media.Read(header.data(), static_cast<uint32_t>(first)) == first) {
      const std::string key = GetScanKey();
      int32_t position = 0;
      UnscrambleBuffer(key, position, reinterpret_cast<uint8_t*>(header.data()), header.size());
      m_sHeader = std::move(header);
      if (player) player->SetStreamHeader(m_sHeader.data(), static_cast<int32_t>(m_sHeader.size()));
    }
  }
  m_media.SetPosition(static_cast<int64_t>(first));
  m_state.m_iKeyPosition = KeyPositionForOffset(first, static_cast<int32_t>(GetScanKey().size()));
  return true;
}
