/*
 * Plays PCM audio through SDL. A caller opens a device with a format and an optional notify
 * callback, then prepares and writes buffer headers, which join a FIFO queue. SDL's audio thread
 * calls Fill, which copies queued bytes into the device stream, advances the byte position, and
 * marks finished headers done before reporting them. One mutex guards the queue, position, pause
 * flag, device ID and callback, and notifications are always made after releasing it. Close
 * refuses while buffers are queued, so Reset must come first; the destructor does both.
 */
#include "platform/audio/waveout.h"

#include <SDL.h>

#include <cstring>

namespace {

// SDL's audio subsystem is started once and stays up for the life of the process: every
// init/quit cycle of SDL 2.26 leaves a little memory behind, and a player opens and closes
// its device at every play. SDL's init is not thread-safe: serialise it.
std::mutex g_sdlInitMutex;
// Set once init succeeds and never cleared. A failed init leaves it false, so the next acquire
// tries again.
bool g_bSdlAudioUp = false;

bool AcquireSdlAudio() {
  std::lock_guard<std::mutex> lock(g_sdlInitMutex);
  if (!g_bSdlAudioUp) g_bSdlAudioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  return g_bSdlAudioUp;
}

// Empty: acquisitions are not counted, so the audio subsystem stays up after every release.
void ReleaseSdlAudio() {}

int SdlDeviceCount() { return SDL_GetNumAudioDevices(0); }
const char* SdlDeviceName(int index) { return SDL_GetAudioDeviceName(index, 0); }
// The default list asks SDL for output devices; the 0 argument means not capture.
const SWaveDeviceList kSdlDevices = {&SdlDeviceCount, &SdlDeviceName};
const SWaveDeviceList* g_pDevices = &kSdlDevices;

}  // namespace

// A null list restores SDL's own list.
void CWaveOut::SetDeviceList(const SWaveDeviceList* pList) { g_pDevices = pList ? pList : &kSdlDevices; }

// Other IDs are one-based into the list. With 3 devices, ID 3 names index 2 and ID 4 gives
// wrBadDevice. A null name means SDL's default output.
EWaveOutResult CWaveOut::DeviceName(uint32_t uiDeviceID, const char** pszName) {
  *pszName = nullptr;
  if (uiDeviceID == kWaveMapper || uiDeviceID == kDefaultWaveDevice) return wrOk;
  const int iCount = g_pDevices->pfnCount();
  if (iCount <= 0) return wrOk;  // the system lists nothing: its default is all there is
  if (static_cast<int64_t>(uiDeviceID) > iCount) return wrBadDevice;
  *pszName = g_pDevices->pfnName(static_cast<int>(uiDeviceID) - 1);
  return wrOk;
}

// Reset comes before Close because Close returns wrStillPlaying while any header is queued. Reset
// marks those headers done and reports them.
CWaveOut::~CWaveOut() {
  if (IsOpen()) {
    Reset();
    Close();
  }
}

int CWaveOut::GetDeviceCount() {
  if (!AcquireSdlAudio()) return 0;
  int iCount = g_pDevices->pfnCount();
  ReleaseSdlAudio();
  // A negative count from the list is reported as no devices.
  return iCount < 0 ? 0 : iCount;
}

bool CWaveOut::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // SDL never hands out device 0 for an open device (Open treats it as failure), so 0 means
  // closed.
  return m_uiDevice != 0;
}

EWaveOutResult CWaveOut::Open(uint32_t uiDeviceID, const SWaveFormat& format,
                              PFN_WaveOutNotify pfnNotify, void* pContext) {
  if (IsOpen()) return wrError;
  // Only tag 1 is accepted, at 8 or 16 bits, with a consistent block size. For example, 16-bit
  // stereo needs nBlockAlign 4.
  if (format.wFormatTag != 1 || format.nChannels == 0 || format.nSamplesPerSec == 0 ||
      (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) ||
      format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
    return wrBadFormat;
  // These bounds keep the casts to Uint8 channels and int frequency in range.
  if (format.nChannels > 8 || format.nSamplesPerSec > 1000000) return wrBadFormat;
  if (!AcquireSdlAudio()) return wrNotEnabled;

  const char* szName = nullptr;  // null: SDL's default output
  if (DeviceName(uiDeviceID, &szName) != wrOk) {
    ReleaseSdlAudio();
    return wrBadDevice;
  }

  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = static_cast<int>(format.nSamplesPerSec);
  want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(format.nChannels);
  // About 20 ms per device period: small enough that the play position moves smoothly.
  Uint16 uSamples = 256;
  while (uSamples < 4096 && uSamples * 50u < format.nSamplesPerSec) uSamples *= 2;
  // At 44100 Hz the loop doubles 256 to 512, then to 1024, and stops because 1024 × 50 = 51200 is
  // not below 44100. That gives periods of about 23 ms.
  want.samples = uSamples;
  want.callback = &CWaveOut::SdlCallback;
  want.userdata = this;

  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_uiFrontOffset = 0;
    m_ullPosition = 0;
    // Silence is the midpoint: 0x80 for unsigned 8-bit samples, 0 for signed 16-bit.
    m_uchSilence = format.wBitsPerSample == 8 ? 0x80 : 0;
    m_bPaused = false;
    m_pfnNotify = pfnNotify;
    m_pContext = pContext;
  }
  SDL_AudioSpec have;
  // No allowed changes: SDL converts to whatever the hardware plays.
  SDL_AudioDeviceID uiDevice = SDL_OpenAudioDevice(szName, 0, &want, &have, 0);
  if (uiDevice == 0) {
    ReleaseSdlAudio();
    return wrBadFormat;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored only after a successful open, so IsOpen stays false when SDL refuses.
    m_uiDevice = uiDevice;
  }
  // The open notice goes out before unpausing, so it precedes every done notice.
  if (pfnNotify) pfnNotify(pContext, kWomOpen, nullptr);
  // SDL opens devices paused; unpausing starts the callbacks.
  SDL_PauseAudioDevice(uiDevice, 0);
  return wrOk;
}

EWaveOutResult CWaveOut::Close() {
  SDL_AudioDeviceID uiDevice;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_uiDevice == 0) return wrInvalidHandle;
    if (!m_queue.empty()) return wrStillPlaying;
    uiDevice = m_uiDevice;
  }
  // Waits for SDL's audio thread to finish; our callback takes m_mutex, so do not hold it.
  SDL_CloseAudioDevice(uiDevice);
  PFN_WaveOutNotify pfnNotify;
  void* pContext;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared only after SDL's close has returned, so no Fill can still be running.
    m_uiDevice = 0;
    pfnNotify = m_pfnNotify;
    pContext = m_pContext;
  }
  ReleaseSdlAudio();
  if (pfnNotify) pfnNotify(pContext, kWomClose, nullptr);
  return wrOk;
}

EWaveOutResult CWaveOut::Prepare(SWaveHeader* pHeader) {
  if (!pHeader || !pHeader->lpData) return wrError;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_uiDevice == 0) return wrInvalidHandle;
  if (pHeader->dwFlags & kWhdrInQueue) return wrStillPlaying;
  pHeader->dwFlags |= kWhdrPrepared;
  return wrOk;
}

EWaveOutResult CWaveOut::Unprepare(SWaveHeader* pHeader) {
  if (!pHeader) return wrError;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (pHeader->dwFlags & kWhdrInQueue) return wrStillPlaying;
  pHeader->dwFlags &= ~kWhdrPrepared;
  return wrOk;
}

EWaveOutResult CWaveOut::Write(SWaveHeader* pHeader) {
  if (!pHeader) return wrError;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_uiDevice == 0) return wrInvalidHandle;
  if (!(pHeader->dwFlags & kWhdrPrepared)) return wrUnprepared;
  if (pHeader->dwFlags & kWhdrInQueue) return wrStillPlaying;
  // The queue keeps the caller's pointer, so the header and its data must stay alive until
  // reported done.
  pHeader->dwFlags = (pHeader->dwFlags & ~kWhdrDone) | kWhdrInQueue;
  m_queue.push_back(pHeader);
  return wrOk;
}

EWaveOutResult CWaveOut::Pause() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_uiDevice == 0) return wrInvalidHandle;
  m_bPaused = true;  // the callback plays silence and the position stands still
  return wrOk;
}

EWaveOutResult CWaveOut::Restart() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_uiDevice == 0) return wrInvalidHandle;
  m_bPaused = false;
  return wrOk;
}

EWaveOutResult CWaveOut::Reset() {
  std::vector<SWaveHeader*> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_uiDevice == 0) return wrInvalidHandle;
    for (SWaveHeader* pHeader : m_queue) {
      pHeader->dwFlags = (pHeader->dwFlags & ~kWhdrInQueue) | kWhdrDone;
      done.push_back(pHeader);
    }
    m_queue.clear();
    m_uiFrontOffset = 0;
    m_ullPosition = 0;
  }
  // Notifications run outside the lock. The callback may call back into this object, and
  // std::mutex is not recursive.
  NotifyDone(done);
  return wrOk;
}

EWaveOutResult CWaveOut::GetPositionBytes(uint64_t* pullBytes) {
  if (!pullBytes) return wrError;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_uiDevice == 0) return wrInvalidHandle;
  *pullBytes = m_ullPosition;
  return wrOk;
}

void CWaveOut::PublishWrittenData() {
  // Fill reads the buffers under the same mutex: taking it here orders the caller's writes
  // before every later read.
  std::lock_guard<std::mutex> lock(m_mutex);
}

// `pUser` is the `this` that Open stored in the SDL spec.
void CWaveOut::SdlCallback(void* pUser, uint8_t* pStream, int iLength) {
  static_cast<CWaveOut*>(pUser)->Fill(pStream, iLength);
}

// Runs on SDL's audio thread: copies queued buffers in order, silence for the rest.
void CWaveOut::Fill(uint8_t* pStream, int iLength) {
  std::vector<SWaveHeader*> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t uiFilled = 0;
    const size_t uiWanted = iLength > 0 ? static_cast<size_t>(iLength) : 0;
    // While paused the loop is skipped, so the whole stream is silence and the position stays put.
    // Example: 4096 bytes wanted and a 3000-byte front header at offset 1000 gives 2000 bytes,
    // then that header is popped and the next one supplies 2096.
    while (!m_bPaused && uiFilled < uiWanted && !m_queue.empty()) {
      SWaveHeader* pHeader = m_queue.front();
      size_t uiLeft = pHeader->dwBufferLength - m_uiFrontOffset;
      size_t n = uiLeft < uiWanted - uiFilled ? uiLeft : uiWanted - uiFilled;
      std::memcpy(pStream + uiFilled, pHeader->lpData + m_uiFrontOffset, n);
      uiFilled += n;
      m_uiFrontOffset += static_cast<uint32_t>(n);
      m_ullPosition += n;
      if (m_uiFrontOffset >= pHeader->dwBufferLength) {
        m_queue.pop_front();
        m_uiFrontOffset = 0;
        pHeader->dwFlags = (pHeader->dwFlags & ~kWhdrInQueue) | kWhdrDone;
        done.push_back(pHeader);
      }
    }
    // Any shortfall, from pause or an empty queue, is padded with silence rather than left stale.
    if (uiFilled < uiWanted) std::memset(pStream + uiFilled, m_uchSilence, uiWanted - uiFilled);
  }
  NotifyDone(done);
}

// The callback and context are copied under the lock and called without it. An empty `done` calls
// nothing.
void CWaveOut::NotifyDone(std::vector<SWaveHeader*>& done) {
  PFN_WaveOutNotify pfnNotify;
  void* pContext;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pfnNotify = m_pfnNotify;
    pContext = m_pContext;
  }
  if (!pfnNotify) return;
  for (SWaveHeader* pHeader : done) pfnNotify(pContext, kWomDone, pHeader);
}
