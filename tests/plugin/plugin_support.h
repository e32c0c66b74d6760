// Helpers of the plug-in tests: a video window that keeps what it is given, the module
// loaded from the build folder, the fixtures cut into access units as the playback
// controller feeds them, and reference pictures decoded by the ffmpeg command.
#pragma once

#include "common/tempfolder.h"

#include "mediaplayer.h"
#include "foundation/logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plugintest {

// Top-down BGR picture of w x h.
struct SPicture {
  int32_t iWidth = 0, iHeight = 0;
  std::vector<uint8_t> bgr;  // 3 bytes per pixel, no padding, top row first
};

// A video window of a fixed client size that records every picture drawn into it.
class CCaptureWindow : public IVideoWindow {
 public:
  CCaptureWindow(int32_t iWidth, int32_t iHeight) : m_iWidth(iWidth), m_iHeight(iHeight) {}
  bool GetClientSize(int32_t* piWidth, int32_t* piHeight) override;
  bool DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) override;
  void Invalidate() override { ++m_iInvalidated; }

  int Count() const;
  SPicture Picture(int index) const;            // a recorded picture (recording must be on)
  bool WaitForCount(int count, int timeoutMs) const;
  void SetRecording(bool b) { m_bRecord = b; }
  // Makes DrawPicture block until ReleaseBlock (a player thread that cannot end).
  void BlockDrawing() { m_bBlock = true; }
  void ReleaseBlock();
  int Invalidated() const { return m_iInvalidated; }
  std::string LastError() const;

 private:
  const int32_t m_iWidth, m_iHeight;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<SPicture> m_pictures;
  int m_iCount = 0;
  bool m_bRecord = true;
  std::atomic<bool> m_bBlock{false};
  std::atomic<int> m_iInvalidated{0};
  std::string m_sError;
};

// A text logger that keeps its lines.
class CTestLogger : public ITextLogger {
 public:
  ELogSeverity GetLevel() override { return m_eLevel; }
  void Log(ELogSeverity eSeverity, const char* pszText) override;
  void LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...) override;
  void LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args) override;
  bool Contains(const std::string& sText) const;
  std::string Text() const;  // every line, for failure messages
  ELogSeverity m_eLevel = lsUndefined;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// The module of this build (bin/Lumetra.mpl), loaded once per process.
struct SModule {
  void* hModule = nullptr;
  PFN_CreateMediaStreamPlayer pfnCreatePlayer = nullptr;
  PFN_CreateAudioDecoder pfnCreateAudioDecoder = nullptr;
  PFN_GetLibraryName pfnGetLibraryName = nullptr;
  PFN_SupportsSingleModuleMultiplePlayers pfnSupportsMultiple = nullptr;
  PFN_Init pfnInit = nullptr;
  PFN_Destroy pfnDestroy = nullptr;
  PFN_GetPlayerInterfaceRevision pfnGetPlayerInterfaceRevision = nullptr;
};
const SModule& Module();
std::string ModulePath();

// Fixture files.
std::string FixturePath(const std::string& sRelative);
std::vector<uint8_t> ReadFileBytes(const std::string& sPath);

// The stream cut into the packets ffprobe finds (offset, size), as the index gives them.
struct SBlock {
  int64_t llOffset;
  int32_t iSize;
};
std::vector<SBlock> ProbeBlocks(const std::string& sPath, const std::string& sFormat);

// Writes the blocks in order with time stamps k x llStepUs, retrying while the player's
// buffer is full, as the playback controller does; gives up when bStop turns true.
// Returns the number of blocks written.
int FeedBlocks(IMediaStreamPlayer* pPlayer, const std::vector<uint8_t>& data, const std::vector<SBlock>& blocks,
               int64_t llStepUs, const std::atomic<bool>* pbStop = nullptr);
// Writes the data in blocks of a fixed size.
int FeedChunks(IMediaStreamPlayer* pPlayer, const std::vector<uint8_t>& data, int32_t iChunk,
               const std::atomic<bool>* pbStop = nullptr);

// Runs a command and returns its standard output (empty on failure).
std::vector<uint8_t> RunCommand(const std::string& sCommand);
// Frames of w x h BGR24 that `ffmpeg -i FILE -vf FILTERS` decodes.
std::vector<SPicture> FfmpegPictures(const std::string& sPath, const std::string& sFormat,
                                     const std::string& sFilters, int32_t iWidth, int32_t iHeight);
// PSNR of two equally sized pictures over the given column range (all when iRight < 0).
double Psnr(const SPicture& a, const SPicture& b, int iLeft = 0, int iRight = -1);
// A picture cut to columns [iLeft, iLeft + iWidth).
SPicture Columns(const SPicture& p, int iLeft, int iWidth);
// True when every byte of the columns [iLeft, iLeft + iWidth) is below iMax.
bool ColumnsDark(const SPicture& p, int iLeft, int iWidth, int iMax = 1);

}  // namespace plugintest
