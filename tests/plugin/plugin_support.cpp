/*
 * Gives the plug-in tests a video window and a logger that keep what the player hands them, and
 * helpers that load the module, cut fixtures into packets, feed them to a player and compare its
 * pictures with references decoded by the ffmpeg command. The window and logger guard their state
 * with one mutex each, so player threads can write while test threads read. DrawPicture checks
 * each bitmap header, can copy the picture top-down, and wakes WaitForCount waiters. The command
 * helpers read the tools' output through a shell pipe, and Psnr, Columns and ColumnsDark then
 * compare the decoded BGR pictures.
 */
#include "plugin_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace plugintest {

bool CCaptureWindow::GetClientSize(int32_t* piWidth, int32_t* piHeight) {
  *piWidth = m_iWidth;
  *piHeight = m_iHeight;
  return true;
}

bool CCaptureWindow::DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_bBlock) m_changed.wait(lock);
  // A header that does not match leaves a message but is still drawn and counted; nothing clears
  // the message afterwards.
  if (pHeader->biSize != 40 || pHeader->biBitCount != 24 || pHeader->biPlanes != 1 ||
      pHeader->biWidth != m_iWidth || pHeader->biHeight != m_iHeight ||
      pHeader->biSizeImage != static_cast<uint32_t>(m_iHeight * BitmapRowStride24(m_iWidth))) {
    m_sError = "unexpected bitmap header";
  }
  if (m_bRecord) {
    SPicture picture;
    picture.iWidth = pHeader->biWidth;
    picture.iHeight = pHeader->biHeight;
    const int stride = BitmapRowStride24(picture.iWidth);
    picture.bgr.resize(static_cast<size_t>(picture.iWidth) * picture.iHeight * 3);
    const uint8_t* pRows = static_cast<const uint8_t*>(pBits);
    // Output row r takes source row height-1-r, so with a height of 144, row 0 comes from source
    // row 143. Only width*3 bytes are copied from each stride, which drops the row padding.
    for (int r = 0; r < picture.iHeight; ++r)  // bottom-up in, top-down out
      std::memcpy(&picture.bgr[static_cast<size_t>(r) * picture.iWidth * 3],
                  pRows + static_cast<size_t>(picture.iHeight - 1 - r) * stride, static_cast<size_t>(picture.iWidth) * 3);
    m_pictures.push_back(std::move(picture));
  }
  // Counted whether or not recording is on, so Count tells drawings, not recorded pictures.
  ++m_iCount;
  m_changed.notify_all();
  return true;
}

void CCaptureWindow::ReleaseBlock() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bBlock = false;
  m_changed.notify_all();
}

int CCaptureWindow::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_iCount;
}

SPicture CCaptureWindow::Picture(int index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // at throws std::out_of_range past the recorded pictures, which is every index when recording
  // was off.
  return m_pictures.at(static_cast<size_t>(index));
}

bool CCaptureWindow::WaitForCount(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Returns at once when the count is already reached; otherwise returns false once timeoutMs has
  // passed without reaching it.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_iCount >= count; });
}

std::string CCaptureWindow::LastError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sError;
}

void CTestLogger::Log(ELogSeverity, const char* pszText) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.emplace_back(pszText);
}

void CTestLogger::LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  LogFormatV(eSeverity, pszFormat, args);
  va_end(args);
}

void CTestLogger::LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args) {
  char szText[500];
  // Text longer than 499 characters is cut short by vsnprintf.
  std::vsnprintf(szText, sizeof szText, pszFormat, args);
  Log(eSeverity, szText);
}

// Matches within one line only, so a text that runs across two logged lines is not found.
bool CTestLogger::Contains(const std::string& sText) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& line : m_lines)
    if (line.find(sText) != std::string::npos) return true;
  return false;
}

std::string CTestLogger::Text() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string s;
  for (const auto& line : m_lines) s += line + "\n";
  return s;
}

std::string ModulePath() { return std::string(QUILLON_BINARY_DIR) + "/bin/Lumetra.mpl"; }

const SModule& Module() {
  // The static is initialised once per process, thread-safely. A failed load reports a non-fatal
  // failure once, and every later call gets the same module with null pointers.
  static SModule module = [] {
    SModule m;
    m.hModule = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.hModule) {
      ADD_FAILURE() << "cannot load " << ModulePath() << ": " << dlerror();
      return m;
    }
    m.pfnCreatePlayer = reinterpret_cast<PFN_CreateMediaStreamPlayer>(dlsym(m.hModule, "CreateMediaStreamPlayer"));
    m.pfnCreateAudioDecoder = reinterpret_cast<PFN_CreateAudioDecoder>(dlsym(m.hModule, "CreateAudioDecoder"));
    m.pfnGetLibraryName = reinterpret_cast<PFN_GetLibraryName>(dlsym(m.hModule, "GetLibraryName"));
    m.pfnSupportsMultiple =
        reinterpret_cast<PFN_SupportsSingleModuleMultiplePlayers>(dlsym(m.hModule, "SupportsSingleModuleMultiplePlayers"));
    m.pfnInit = reinterpret_cast<PFN_Init>(dlsym(m.hModule, "Init"));
    m.pfnDestroy = reinterpret_cast<PFN_Destroy>(dlsym(m.hModule, "Destroy"));
    m.pfnGetPlayerInterfaceRevision =
        reinterpret_cast<PFN_GetPlayerInterfaceRevision>(dlsym(m.hModule, "GetPlayerInterfaceRevision"));
    // A symbol that is missing stays null. Init runs only when the module exports it, and nothing
    // here calls Destroy.
    if (m.pfnInit) m.pfnInit();
    return m;
  }();
  return module;
}

std::string FixturePath(const std::string& sRelative) { return std::string(QUILLON_FIXTURE_DIR) + "/" + sRelative; }

std::vector<uint8_t> ReadFileBytes(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> RunCommand(const std::string& sCommand) {
  std::vector<uint8_t> out;
  FILE* pPipe = popen(sCommand.c_str(), "r");
  if (!pPipe) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pPipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  pclose(pPipe);
  return out;
}

std::vector<SBlock> ProbeBlocks(const std::string& sPath, const std::string& sFormat) {
  std::vector<SBlock> blocks;
  std::vector<uint8_t> text = RunCommand("ffprobe -v error -f " + sFormat + " -i '" + sPath +
                                         "' -show_entries packet=pos,size -of compact=p=0");
  std::istringstream in(std::string(text.begin(), text.end()));
  std::string line;
  // Fields are matched by key, so their order does not matter. Lines without both a position and a
  // nonzero size are skipped.
  while (std::getline(in, line)) {  // "size=24303|pos=0", the keys in ffprobe's own order
    long long pos = -1, size = 0;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      if (field.rfind("pos=", 0) == 0) pos = std::atoll(field.c_str() + 4);
      if (field.rfind("size=", 0) == 0) size = std::atoll(field.c_str() + 5);
    }
    if (pos >= 0 && size > 0) blocks.push_back(SBlock{pos, static_cast<int32_t>(size)});
  }
  return blocks;
}

int FeedBlocks(IMediaStreamPlayer* pPlayer, const std::vector<uint8_t>& data, const std::vector<SBlock>& blocks,
               int64_t llStepUs, const std::atomic<bool>* pbStop) {
  int written = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const SBlock& b = blocks[k];
    // Stops at the first block that runs past the data, so the count returned covers only the
    // blocks before it.
    if (b.llOffset + b.iSize > static_cast<int64_t>(data.size())) break;
    // The time stamp is k*llStepUs; with a step of 40000, block 3 gets 120000. With a step of 0,
    // every block gets 0.
    while (!pPlayer->Write(data.data() + b.llOffset, b.iSize, static_cast<int64_t>(k) * llStepUs)) {
      // The stop flag is looked at only while Write refuses, so a player that accepts everything
      // is fed to the end.
      if (pbStop && *pbStop) return written;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ++written;
  }
  return written;
}

int FeedChunks(IMediaStreamPlayer* pPlayer, const std::vector<uint8_t>& data, int32_t iChunk,
               const std::atomic<bool>* pbStop) {
  int written = 0;
  for (size_t offset = 0; offset < data.size(); offset += static_cast<size_t>(iChunk)) {
    // The last chunk is what remains: 10000 bytes in chunks of 7000 give 7000, then 3000, stamped
    // 0 and 40000.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(iChunk), data.size() - offset));
    while (!pPlayer->Write(data.data() + offset, n, static_cast<int64_t>(written) * 40000)) {
      if (pbStop && *pbStop) return written;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ++written;
  }
  return written;
}

std::vector<SPicture> FfmpegPictures(const std::string& sPath, const std::string& sFormat,
                                     const std::string& sFilters, int32_t iWidth, int32_t iHeight) {
  std::vector<uint8_t> raw = RunCommand("ffmpeg -v error -f " + sFormat + " -i '" + sPath + "' -vf '" + sFilters +
                                        "' -fps_mode passthrough -pix_fmt bgr24 -f rawvideo -");
  std::vector<SPicture> pictures;
  const size_t frameBytes = static_cast<size_t>(iWidth) * iHeight * 3;
  // A partial frame at the end is dropped. iWidth and iHeight must match the size the filters
  // produce, or the frames are cut out of step.
  for (size_t offset = 0; offset + frameBytes <= raw.size(); offset += frameBytes) {
    SPicture p;
    p.iWidth = iWidth;
    p.iHeight = iHeight;
    p.bgr.assign(raw.begin() + static_cast<ptrdiff_t>(offset), raw.begin() + static_cast<ptrdiff_t>(offset + frameBytes));
    pictures.push_back(std::move(p));
  }
  return pictures;
}

double Psnr(const SPicture& a, const SPicture& b, int iLeft, int iRight) {
  // Mismatched pictures return 0.0, the same as an empty column range.
  if (a.iWidth != b.iWidth || a.iHeight != b.iHeight || a.bgr.size() != b.bgr.size()) return 0.0;
  if (iRight < 0) iRight = a.iWidth;
  double sum = 0.0;
  size_t n = 0;
  for (int r = 0; r < a.iHeight; ++r)
    for (int c = iLeft * 3; c < iRight * 3; ++c) {
      const size_t i = static_cast<size_t>(r) * a.iWidth * 3 + static_cast<size_t>(c);
      const double d = static_cast<double>(a.bgr[i]) - b.bgr[i];
      sum += d * d;
      ++n;
    }
  if (n == 0) return 0.0;
  const double mse = sum / static_cast<double>(n);
  // Identical pictures give a cap of 99 instead of infinity. An MSE of 1 gives 10*log10(65025),
  // about 48.13.
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

SPicture Columns(const SPicture& p, int iLeft, int iWidth) {
  SPicture out;
  out.iWidth = iWidth;
  out.iHeight = p.iHeight;
  out.bgr.resize(static_cast<size_t>(iWidth) * p.iHeight * 3);
  for (int r = 0; r < p.iHeight; ++r)
    std::memcpy(&out.bgr[static_cast<size_t>(r) * iWidth * 3], &p.bgr[(static_cast<size_t>(r) * p.iWidth + iLeft) * 3],
                static_cast<size_t>(iWidth) * 3);
  return out;
}

bool ColumnsDark(const SPicture& p, int iLeft, int iWidth, int iMax) {
  for (int r = 0; r < p.iHeight; ++r)
    for (int c = iLeft * 3; c < (iLeft + iWidth) * 3; ++c)
      if (p.bgr[static_cast<size_t>(r) * p.iWidth * 3 + static_cast<size_t>(c)] >= iMax) return false;
  return true;
}

}  // namespace plugintest
