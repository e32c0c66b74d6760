#include "platform/messagequeue.h"

#include "platform/module.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct SQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<SThreadMessage> messages;
  int iWakeFd = -1;

  SQueue() { iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  ~SQueue() {
    if (iWakeFd >= 0) close(iWakeFd);
  }
  // Called with the mutex held, after the queue changed: the descriptor is readable
  // exactly while messages wait.
  void SyncWakeFd() {
    if (iWakeFd < 0) return;
    uint64_t v;
    if (messages.empty()) {
      while (read(iWakeFd, &v, sizeof v) == sizeof v) {
      }
    } else {
      v = 1;
      ssize_t r = write(iWakeFd, &v, sizeof v);
      (void)r;  // full counter: it is readable anyway
    }
  }
};

// The process-wide table of queues. Each module of the process carries its own copy of
// this code; the first copy to run makes the table and leaves its address in the
// environment (tagged with the process id and a layout stamp), and the other copies use
// that table. The first copy runs while the libraries load, before any thread is made.
struct SHub {
  uint64_t u64Stamp;
  std::mutex mutex;
  std::map<ThreadId, std::shared_ptr<SQueue>> queues;
};

constexpr const char* kHubVariable = "QUILLON_THREAD_MESSAGE_HUB";
constexpr uint64_t kHubStamp = 0x51554D5100000000ull ^ (sizeof(SHub) << 16) ^ sizeof(SQueue);

SHub* FindOrMakeHub() {
  const char* v = std::getenv(kHubVariable);
  if (v) {
    int pid = 0;
    unsigned long long address = 0;
    if (std::sscanf(v, "%d:%llx", &pid, &address) == 2 && pid == getpid() && address) {
      SHub* hub = reinterpret_cast<SHub*>(static_cast<uintptr_t>(address));
      if (hub->u64Stamp == kHubStamp) return hub;
    }
  }
  SHub* hub = new SHub;  // lives as long as the process
  hub->u64Stamp = kHubStamp;
  char text[64];
  std::snprintf(text, sizeof text, "%d:%llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hub)));
  setenv(kHubVariable, text, 1);
  return hub;
}

SHub& Hub() {
  static SHub* hub = FindOrMakeHub();
  return *hub;
}

// Make or find the table while the module loads, before threads exist.
[[maybe_unused]] const bool s_bHubReady = (Hub(), true);

std::shared_ptr<SQueue> FindQueue(ThreadId id, bool bCreate) {
  // Queues made here are freed by whichever module drops them last, through code of this
  // module: it must stay loaded.
  PinThisModule();
  SHub& hub = Hub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  auto it = hub.queues.find(id);
  if (it != hub.queues.end()) return it->second;
  if (!bCreate) return nullptr;
  auto q = std::make_shared<SQueue>();
  hub.queues.emplace(id, q);
  return q;
}

std::shared_ptr<SQueue> OwnQueue() { return FindQueue(GetCurrentThreadId(), true); }

}  // namespace

bool PostThreadMessage(ThreadId dwThreadID, uint32_t uiMessage, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<SQueue> q = FindQueue(dwThreadID, false);
  if (!IsThreadOfThisProcess(dwThreadID)) {
    // A queue left by a thread that ended without dropping it: forget it, the id may be
    // given to a new thread.
    if (q) {
      SHub& hub = Hub();
      std::lock_guard<std::mutex> lock(hub.mutex);
      auto it = hub.queues.find(dwThreadID);
      if (it != hub.queues.end() && it->second == q) hub.queues.erase(it);
    }
    return false;
  }
  if (!q) q = FindQueue(dwThreadID, true);
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->messages.push_back(SThreadMessage{uiMessage, wParam, lParam});
    q->SyncWakeFd();
  }
  q->arrived.notify_all();
  return true;
}

void PostQuitMessage(int iExitCode) {
  PostThreadMessage(GetCurrentThreadId(), WM_QUIT, static_cast<uintptr_t>(iExitCode), 0);
}

bool PeekThreadMessage(SThreadMessage* pMessage, bool bRemove) {
  std::shared_ptr<SQueue> q = OwnQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  if (q->messages.empty()) return false;
  if (pMessage) *pMessage = q->messages.front();
  if (bRemove) {
    q->messages.pop_front();
    q->SyncWakeFd();
  }
  return true;
}

bool GetThreadMessage(SThreadMessage* pMessage) {
  std::shared_ptr<SQueue> q = OwnQueue();
  std::unique_lock<std::mutex> lock(q->mutex);
  q->arrived.wait(lock, [&] { return !q->messages.empty(); });
  SThreadMessage m = q->messages.front();
  q->messages.pop_front();
  q->SyncWakeFd();
  if (pMessage) *pMessage = m;
  return m.uiMessage != WM_QUIT;
}

bool WaitThreadMessage(int32_t iTimeoutMS) {
  std::shared_ptr<SQueue> q = OwnQueue();
  std::unique_lock<std::mutex> lock(q->mutex);
  auto ready = [&] { return !q->messages.empty(); };
  if (iTimeoutMS < 0) {
    q->arrived.wait(lock, ready);
    return true;
  }
  return q->arrived.wait_for(lock, std::chrono::milliseconds(iTimeoutMS), ready);
}

int ThreadMessageCount() {
  std::shared_ptr<SQueue> q = OwnQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  return static_cast<int>(q->messages.size());
}

void CreateThreadMessageQueue() { OwnQueue(); }

void DestroyThreadMessageQueue() {
  SHub& hub = Hub();
  std::shared_ptr<SQueue> q;  // freed after the table lock is released
  std::lock_guard<std::mutex> lock(hub.mutex);
  auto it = hub.queues.find(GetCurrentThreadId());
  if (it != hub.queues.end()) {
    q = std::move(it->second);
    hub.queues.erase(it);
  }
}

int ThreadMessageWakeFd() { return OwnQueue()->iWakeFd; }
