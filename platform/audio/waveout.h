// Wave-out: the PCM output service the audio player is written against, over SDL2 audio.
//
// What callers rely on (and what this layer keeps):
//  - buffers (SWaveHeader) are prepared, written, and played strictly in the order written;
//  - every finished buffer produces one "done" notification (kWomDone), also the ones that
//    Reset returns unplayed; opening and closing produce kWomOpen and kWomClose;
//  - the position is the count of buffer bytes played since Open or the last Reset;
//  - Pause stops playing (and the position), Restart continues;
//  - a device with nothing queued plays silence and its position stands still.
// With no sound card (SDL_AUDIODRIVER=dummy, or disk to write the played bytes to a file)
// SDL still consumes the bytes at the sample rate, so playback keeps real-time pace.
//
// Notifications are delivered through a plain callback that must return quickly (the
// audio player forwards them to its own message thread). kWomDone may be called from
// SDL's audio thread or, for Reset, from the thread that called Reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// Notification numbers (the classic multimedia message numbers).
constexpr uint32_t kWomOpen = 955;
constexpr uint32_t kWomClose = 956;
constexpr uint32_t kWomDone = 957;

// Results.
enum EWaveOutResult : int32_t {
  wrOk = 0,
  wrError = 1,          // unspecified failure
  wrBadDevice = 2,      // no such device
  wrNotEnabled = 3,     // the audio system cannot be started
  wrInvalidHandle = 5,  // the device is not open
  wrBadFormat = 32,     // the format cannot be played
  wrStillPlaying = 33,  // buffers are still queued
  wrUnprepared = 34,    // the header was not prepared
};

// Header flags.
constexpr uint32_t kWhdrDone = 0x01;
constexpr uint32_t kWhdrPrepared = 0x02;
constexpr uint32_t kWhdrInQueue = 0x10;

// The device ids that mean "the system's default output": the program asks for device 0,
// and kWaveMapper is the classic name for the same. Ids 1 .. count name the devices of the
// list in its order (1 is the first device listed), for a choice made by the user.
constexpr uint32_t kWaveMapper = 0xFFFFFFFFu;
constexpr uint32_t kDefaultWaveDevice = 0;

// The output devices the system lists. SDL's list unless a test puts a stand-in in place.
struct SWaveDeviceList {
  int (*pfnCount)();                // number of output devices
  const char* (*pfnName)(int index);  // name of device `index` (0-based), null if none
};

struct SWaveFormat {
  uint16_t wFormatTag;       // 1: PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;  // nSamplesPerSec x nBlockAlign
  uint16_t nBlockAlign;      // nChannels x bytes per sample
  uint16_t wBitsPerSample;   // 8 or 16
  uint16_t cbSize;           // 0
};

struct SWaveHeader {
  uint8_t* lpData;           // the samples
  uint32_t dwBufferLength;   // bytes
  uint32_t dwBytesRecorded;  // unused for output
  uintptr_t dwUser;          // the caller's value
  uint32_t dwFlags;          // kWhdr*
  uint32_t dwLoops;          // unused
  SWaveHeader* lpNext;       // reserved
  uintptr_t reserved;        // reserved
};

// uMsg is kWomOpen, kWomClose or kWomDone; pHeader is the finished buffer for kWomDone.
typedef void (*PFN_WaveOutNotify)(void* pContext, uint32_t uMsg, SWaveHeader* pHeader);

class CWaveOut {
 public:
  CWaveOut() = default;
  ~CWaveOut();  // closes the device (returning its buffers first)
  CWaveOut(const CWaveOut&) = delete;
  CWaveOut& operator=(const CWaveOut&) = delete;

  // Number of output devices SDL knows; they have the ids 1 .. count (0 and kWaveMapper:
  // the default output).
  static int GetDeviceCount();
  // The name Open asks SDL for: null for the default output (ids 0 and kWaveMapper, or any
  // id when the system lists no devices), else the listed device's name. wrBadDevice for
  // an id beyond the list.
  static EWaveOutResult DeviceName(uint32_t uiDeviceID, const char** pszName);
  // Replaces the device list (null: SDL's again). For tests; not thread-safe.
  static void SetDeviceList(const SWaveDeviceList* pList);

  // Opens the device for 8-bit unsigned or 16-bit signed PCM of the given format; the
  // format must be played exactly as given. Sends kWomOpen before returning.
  EWaveOutResult Open(uint32_t uiDeviceID, const SWaveFormat& format, PFN_WaveOutNotify pfnNotify,
                      void* pContext);
  // Returns every queued buffer as done, stops the device and sends kWomClose.
  // Fails with wrStillPlaying while buffers are queued (call Reset first).
  EWaveOutResult Close();
  bool IsOpen() const;

  EWaveOutResult Prepare(SWaveHeader* pHeader);
  EWaveOutResult Unprepare(SWaveHeader* pHeader);  // wrStillPlaying while queued
  EWaveOutResult Write(SWaveHeader* pHeader);       // queues a prepared buffer
  EWaveOutResult Pause();
  EWaveOutResult Restart();
  // Stops playing, returns every queued buffer as done, and sets the position to 0.
  EWaveOutResult Reset();
  // Bytes played since Open or the last Reset.
  EWaveOutResult GetPositionBytes(uint64_t* pullBytes);
  // A caller that writes samples into buffers already queued (ahead of the play position)
  // calls this afterwards, so that the audio thread sees those bytes when it plays them.
  void PublishWrittenData();

 private:
  static void SdlCallback(void* pUser, uint8_t* pStream, int iLength);
  void Fill(uint8_t* pStream, int iLength);
  void NotifyDone(std::vector<SWaveHeader*>& done);

  mutable std::mutex m_mutex;      // guards the queue, the offset and the position
  uint32_t m_uiDevice = 0;         // SDL device id, 0 when closed
  PFN_WaveOutNotify m_pfnNotify = nullptr;
  void* m_pContext = nullptr;
  std::deque<SWaveHeader*> m_queue;  // buffers in play order
  uint32_t m_uiFrontOffset = 0;    // bytes of the front buffer already played
  uint64_t m_ullPosition = 0;      // bytes played
  uint8_t m_uchSilence = 0;        // the format's silence byte
  bool m_bPaused = false;
};
