/*
 * Keeps adopted thread objects in one process-wide list under one mutex, and deletes each once a
 * wait on its thread succeeds.
 */
#include "plugin/threadreaper.h"

#include <mutex>
#include <vector>

namespace {

std::mutex& ReaperMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<CSimpleThread*>& Adopted() {
  static std::vector<CSimpleThread*> threads;
  return threads;
}

}  // namespace

void ReapEndedThreads(bool bWait) {
  std::vector<CSimpleThread*> ended;
  {
    std::lock_guard<std::mutex> lock(ReaperMutex());
    auto& threads = Adopted();
    for (auto it = threads.begin(); it != threads.end();) {
      // A zero wait only polls, so a thread still running stays in the list.
      if ((*it)->Wait(bWait ? -1 : 0)) {
        ended.push_back(*it);
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (CSimpleThread* pThread : ended) delete pThread;
}

void AdoptEndingThread(CSimpleThread* pThread) {
  if (!pThread) return;
  ReapEndedThreads(false);
  std::lock_guard<std::mutex> lock(ReaperMutex());
  Adopted().push_back(pThread);
}
