// The files of one recording and the opening sequence that prepares it for playback.
//
// A recording is a family of files in one folder sharing a base path B: the media B.EXT
// (possibly scrambled), the description B.mfd, the stream header B.header, the legacy frame
// index B.index or the media index B.mif, the signature B.sig, and the device's event logs.
// CMediaFileSet runs on the playback agent's thread: it opens the media and index files of
// the recording named in the CRecordingState, hands the stream header to the player, and
// reads index records and frames for the agent.
#pragma once

#include "app/recording/indexbuilders.h"
#include "app/recording/progress.h"
#include "app/recording/recordingstate.h"
#include "foundation/fileaccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IMediaStreamPlayer;
class ITextLogger;
class IMediaStreamTarget;

// Splits a full path at its last ".", "\" or "/": that character must be a "." and not the
// path's first character. B is the text before it, EXT the text after it (may be empty).
bool SplitRecordingPath(const std::u16string& wsFullPath, std::u16string& wsBasePath, std::u16string& wsExtension);
// The media type the system acts on: the extension in UTF-8, A-Z lower-cased.
std::string MediaTypeOfExtension(const std::u16string& wsExtension);
// SplitRecordingPath into the state's full path, base path, extension and media type.
// False ("Bad File Name") leaves the state as it was.
bool SetRecordingPath(CRecordingState& state, const std::u16string& wsFullPath);

// Why an open failed, as the store reports it to whoever shows it.
enum class EOpenProblem {
  MissingFrameIndex,  // no usable frame index, and none could be built
  CannotOpen,         // the media file cannot be opened as a recording (a folder, missing, empty, not its type)
};

class CMediaFileSet {
 public:
  explicit CMediaFileSet(CRecordingState& state);
  ~CMediaFileSet();
  CMediaFileSet(const CMediaFileSet&) = delete;
  CMediaFileSet& operator=(const CMediaFileSet&) = delete;

  // Hooks of the window side. Each may be left empty.
  // The recording is scrambled and no key is set: show the key dialog (which opens the
  // recording again once a key is confirmed).
  void SetKeyNeededHandler(std::function<void()> handler) { m_keyNeeded = std::move(handler); }
  // The key given does not unscramble the recording (its bytes do not look like the media
  // type): ask for the key again. Nothing was built or written. Without this handler the
  // key-needed handler is told instead.
  void SetKeyRejectedHandler(std::function<void()> handler) { m_keyRejected = std::move(handler); }
  // The ".mif" opened is damaged (it ends inside a record, or before the media does: its
  // last record is no end record at the end of the media). Told after a successful open
  // with the index path and what is wrong; the recording plays what the index holds.
  void SetIndexDamagedHandler(std::function<void(const std::u16string&, const std::u16string&)> handler) {
    m_indexDamaged = std::move(handler);
  }
  // The next OpenRecording builds the ".mif" anew from the media instead of opening the one
  // there (beside the media, or in the cache folder when the recording's folder is
  // write-protected; that copy is then used). May be called from another thread.
  void RequestIndexRebuild() { m_bRebuildIndex.store(true); }
  // What is wrong with the ".mif" of the last open (empty when nothing was found).
  const std::u16string& IndexDamage() const { return m_wsIndexDamage; }
  // Where the opening sequence logs what it replaced or refused (may be null).
  void SetLogger(ITextLogger* pLogger) { m_pLogger = pLogger; }
  // The last OpenRecording failed because the key does not unscramble the recording.
  bool KeyRejected() const { return m_bKeyRejected; }
  // The open recording's index is kept in memory: it could be written neither beside the media
  // nor in the cache folder. It lives as long as this object or until another is built.
  bool IndexInMemory() const { return m_memoryIndex && m_state.m_wsIndexPath == m_memoryIndex->Path(); }
  // Load the event logs of the opened recording's device and tell the events pane; called by
  // OpenRecording after the description was read (the caller decides whether the events-log
  // display setting is on).
  void SetEventsLoader(std::function<void(const CRecordingState&)> loader) { m_eventsLoader = std::move(loader); }
  // Told when an open fails for a reason the user is to see: what kind of failure, and the
  // text that says it ("Missing Frames Index", "Cannot open PATH: why"). The store shows
  // nothing itself; the window puts the text in a message box under its own caption.
  void SetOpenProblemHandler(std::function<void(EOpenProblem, const std::u16string&)> handler) {
    m_openProblem = std::move(handler);
  }
  // Building a missing frame index reads the whole media file. `pProgress` (may be null)
  // follows it and can cancel it; `buildHook` is told when a build starts (ewoDone is not
  // used then: it receives -1) and how it ended. A cancelled build leaves no index behind,
  // shows no message, and fails the open (IndexBuildCancelled() tells it apart).
  void SetIndexBuildProgress(SProgress* pProgress, std::function<void(int32_t)> buildHook) {
    m_pIndexProgress = pProgress;
    m_indexBuildHook = std::move(buildHook);
  }
  bool IndexBuildCancelled() const { return m_bIndexBuildCancelled; }

  // The opening sequence for the state's full path (set with SetRecordingPath): section
  // points, end flags and encryption flag cleared; media file times, size and type;
  // description; event logs; stream header; frame index (built when missing); first record.
  // A scrambled recording whose key does not unscramble it (keycheck.h) is not opened, with or
  // without its index already there: the key-rejected handler is told and nothing is written.
  // Every stream header goes to `player` (which may be null). False leaves nothing open.
  bool OpenRecording(IMediaStreamPlayer* player);
  // Reads B.header (building it for "h264" and "flv" when missing) and hands it to the
  // player. True when a header was read from the file and handed over.
  bool LoadStreamHeader(IMediaStreamPlayer* player);
  // Opens B.index, else B.mif, else builds B.mif from the media and opens it.
  bool OpenFrameIndex();
  // Positions the index at record n (0 <= n < frame count).
  bool SetPositionByFrameIndex(int32_t n);
  // Reads the record at the index position and moves past it; media file untouched.
  bool ReadIndexRecord(SIndexRecord& record);
  // ReadIndexRecord into the state's current record, then positions the media file (and the
  // key position) at its offset.
  bool ReadNextIndexRecord();
  // Reads `size` media bytes from `offset`, unscrambles them and writes them to `target` as
  // one block (time stamp 0). False on a short read or when the target refuses them. Of an
  // FLV frame only its whole tags are written: damaged bytes after them stay behind.
  bool ReadFrame(uint64_t uiOffset, uint32_t uiSize, IMediaStreamTarget* target);
  // Closes the media and index files and forgets the header.
  void CloseRecording();

  bool IsOpen() const { return m_media.IsOpen() && m_index.IsOpen(); }
  // The stream header bytes (plain) of the open recording, for section extraction.
  const std::string& GetStreamHeader() const { return m_sHeader; }
  // The open media file, for tools that read it themselves (FLV export, sections). Tools
  // that move its position leave the reading to the next ReadFrame, which seeks anyway.
  CFileAccess& GetMediaFile() { return m_media; }
  // The key bytes readers must unscramble with: empty when scrambling is not in effect.
  std::string GetScanKey() const;
  CRecordingState& GetState() { return m_state; }

 private:
  std::u16string MediaPath() const { return m_state.m_wsFullPath; }
  // The file B + suffix beside the media, or its copy in the cache folder when the one beside
  // is missing (or, with bNeedContent, empty) and the cached one is current. Empty if neither.
  std::u16string FindCompanion(const std::u16string& wsSuffix, uint64_t uiMinimumSize) const;
  // Builds B + suffix with `build` beside the media, or in the cache folder when the folder
  // beside refuses writing. True when built.
  bool BuildCompanion(const std::u16string& wsSuffix, const std::function<bool(const std::u16string&)>& build);
  bool TryOpenIndexFiles();
  // Builds the ".mif" into a memory file when no place on disk takes it. True when built.
  bool BuildIndexInMemory(const std::function<bool(const std::u16string&, EIndexWrite)>& build);
  // What is wrong with the ".mif" just opened (m_index, version, size), or empty.
  std::u16string DescribeIndexDamage(uint32_t uiVersion, uint64_t uiSize);
  // Opening would build the stream header or the media index from the media.
  bool CompanionBuildNeeded();

  CRecordingState& m_state;
  CFileAccess m_media;
  CFileAccess m_index;
  std::string m_sHeader;
  std::string m_sFrame;  // one growing frame buffer
  std::function<void()> m_keyNeeded;
  std::function<void()> m_keyRejected;
  bool m_bKeyRejected = false;
  std::function<void(const std::u16string&, const std::u16string&)> m_indexDamaged;
  std::atomic<bool> m_bRebuildIndex{false};
  bool m_bRebuilding = false;          // this open builds the ".mif" anew
  std::u16string m_wsRebuiltFor;       // media whose ".mif" was rebuilt into the cache folder
  std::unique_ptr<CMemoryFile> m_memoryIndex;  // the ".mif" with no place on disk
  std::u16string m_wsMemoryIndexFor;           // the media it was built from
  std::u16string m_wsIndexDamage;
  ITextLogger* m_pLogger = nullptr;
  std::function<void(const CRecordingState&)> m_eventsLoader;
  std::function<void(EOpenProblem, const std::u16string&)> m_openProblem;
  SProgress* m_pIndexProgress = nullptr;
  std::function<void(int32_t)> m_indexBuildHook;
  bool m_bIndexBuildCancelled = false;
};
