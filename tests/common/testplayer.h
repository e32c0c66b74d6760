// A player for tests: implements the plug-in's player interface, records every call and
// every block written, and reports a free buffer space and buffered bytes the test sets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mediaplayer.h"
#include "windowmessages.h"

class CTestPlayer : public IMediaStreamPlayer {
 public:
  // --- What the test sets ---
  std::atomic<double> m_dFreeRatio{1.0};
  // Returned as is by GetBufferedBytes, as m_dFreeRatio is by GetFreeSpaceRatio and m_iInputMode
  // by GetInputMode.
  std::atomic<int32_t> m_iBufferedBytes{0};
  std::atomic<int32_t> m_iInputMode{mimPushed};
  // When false, Write returns false before it counts the attempt or records anything.
  std::atomic<bool> m_bAcceptWrites{true};
  std::atomic<int32_t> m_iRefuseWriteAttempt{-1};  // this Write (counted from 0) returns false
  // Counts each Write that gets past m_bAcceptWrites, refused ones included. The default of -1 in
  // m_iRefuseWriteAttempt is never equal to a count, so by default no Write is refused.
  std::atomic<int32_t> m_iWriteAttempts{0};

  // --- What the agent did (read under Lock()) ---
  struct SCall {
    std::string name;
    double value = 0;
  };
  // Every recorded call in order, with its numeric argument (0 where the call has none). A Write
  // that was refused does not appear.
  std::vector<SCall> m_calls;
  std::vector<std::string> m_blocks;  // each Write, in order
  std::string m_format;
  IStreamReader* m_pReader = nullptr;
  int32_t m_iRefCount = 0;
  bool m_bDeleted = false;

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_mutex); }

  // Waits (at most a minute, so that a broken agent fails the test instead of hanging it)
  // until `done` holds for the recorded state.
  bool WaitFor(const std::function<bool()>& done) {
    // The predicate runs with m_mutex held, so it must read the fields directly or through the
    // Locked variants. Calling CountCalls or another member that locks would deadlock, because the
    // mutex is not recursive. The predicate is checked again after each Record's notify, and the
    // result is false if it still fails after a minute.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(1), done);
  }
  size_t BlockCount() {
    auto lock = Lock();
    return m_blocks.size();
  }
  int CountCalls(const std::string& name) {
    auto lock = Lock();
    return CountCallsLocked(name);
  }
  // The same, for a caller that holds Lock() (a WaitFor condition).
  int CountCallsLocked(const std::string& name) const {
    int n = 0;
    for (const SCall& c : m_calls) n += c.name == name;
    return n;
  }
  std::vector<std::string> CallNames() {
    auto lock = Lock();
    std::vector<std::string> names;
    for (const SCall& c : m_calls) names.push_back(c.name);
    return names;
  }
  // Clears the calls and blocks but not the header, format, reader or counters, so
  // m_iWriteAttempts goes on counting from its current value.
  void ClearRecord() {
    auto lock = Lock();
    m_calls.clear();
    m_blocks.clear();
  }

  // --- ISticky: the test owns the object; the count is only checked ---
  int AddRef() override {
    auto lock = Lock();
    return ++m_iRefCount;
  }
  int Release() override {
    auto lock = Lock();
    return --m_iRefCount;
  }

  // --- IMediaStreamTarget ---
  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override {
    if (!m_bAcceptWrites.load()) return false;
    // fetch_add returns the count before this attempt, so a value of 2 in m_iRefuseWriteAttempt
    // refuses the third Write that got past m_bAcceptWrites. The refused call is not recorded.
    if (m_iWriteAttempts.fetch_add(1) == m_iRefuseWriteAttempt.load()) return false;
    // The timestamp becomes the call's double value. The block is copied under the same lock as
    // the call entry, so a waiter never sees one without the other.
    Record("Write", static_cast<double>(llTimestamp), [&] {
      m_blocks.emplace_back(static_cast<const char*>(pData), static_cast<size_t>(iSize));
    });
    return true;
  }
  void EndOfStream() override { Record("EndOfStream"); }

  // --- IMediaStreamPlayer ---
  int32_t GetInputMode() override { return m_iInputMode.load(); }
  void SetFrameRate(double d) override { Record("SetFrameRate", d); }
  void SetSpeed(double d) override { Record("SetSpeed", d); }
  void ReservedPlayerSlot(int32_t) override {}
  void SetInput(IStreamReader* pReader, const char* szFormat) override {
    Record("SetInput", 0, [&] {
      m_pReader = pReader;
      m_format = szFormat ? szFormat : "";
    });
  }
  bool SetStreamHeader(const void* pData, int32_t iSize) override {
    Record("SetStreamHeader", iSize, [&] {
      // With a null pData the header becomes empty, while the recorded value still holds iSize.
      m_header.assign(static_cast<const char*>(pData), pData ? static_cast<size_t>(iSize) : 0);
    });
    return true;
  }
  void SetLogger(ITextLogger*) override { Record("SetLogger"); }
  void SetVisualLocation(IVideoWindow*, int32_t, int32_t, int32_t, int32_t) override {
    Record("SetVisualLocation");
  }
  bool Start() override { Record("Start"); return true; }
  bool Stop() override { Record("Stop"); return true; }
  double GetFreeSpaceRatio() override { return m_dFreeRatio.load(); }
  bool Pause() override { Record("Pause"); return true; }
  bool ResetBuffer() override { Record("ResetBuffer"); return true; }
  void Close() override { Record("Close"); }
  void Resume() override { Record("Resume"); }
  void SetOptions(int32_t i) override { Record("SetOptions", i); }
  int32_t GetBufferedBytes() override { return m_iBufferedBytes.load(); }
  void SetAudioDevice(uint32_t) override { Record("SetAudioDevice"); }
  void SetStreamName(const char*) override {}
  bool SaveCurrentFrame(const char16_t*) override { return false; }
  int64_t GetCurrentTimestamp() override { return 0; }
  void SetRotation(int32_t i) override { Record("SetRotation", i); }
  // Writes zero through both pointers, which must therefore be valid.
  void GetVideoSize(int32_t* w, int32_t* h) override { *w = *h = 0; }
  void SetVideoSizeListener(IVideoSizeListener*) override {}
  bool HoldPicture(int32_t iSkip) override {
    Record("HoldPicture", iSkip);
    return true;
  }
  bool IsPictureHeld() override { return true; }
  void SetDecodedPictureListener(IDecodedPictureListener*) override {}
  int64_t GetShownPicturePosition() override { return -1; }
  bool HoldNumberedPicture(int64_t, int32_t, int32_t) override { return false; }
  bool ShowCachedPicture(int64_t) override { return false; }
  bool AdvanceHeldPicture() override { return false; }

  std::string Header() {
    auto lock = Lock();
    return m_header;
  }

 private:
  // Appends the call and runs `also` under one lock, then wakes every WaitFor after releasing it,
  // so the woken waiters can take the mutex at once.
  void Record(const char* name, double value = 0, const std::function<void()>& also = {}) {
    {
      auto lock = Lock();
      m_calls.push_back({name, value});
      if (also) also();
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_header;
};

// A window for tests: counts the messages the agent posts.
class CTestWindow : public IWindowMessageSink {
 public:
  // Only the message and lParam are kept; wParam is dropped.
  void Post(uint32_t message, uintptr_t, intptr_t lParam) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back({message, lParam});
  }
  int Count(uint32_t message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& m : m_messages) n += m.first == message;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<uint32_t, intptr_t>> m_messages;
};
