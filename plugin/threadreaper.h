// Threads whose owner is destroyed on the thread itself.
//
// A player thread holds a reference to its player; when the program has let go of the
// player meanwhile, the thread's own Release destroys the player while the thread is still
// running. The thread object cannot be freed then (the thread's last steps still use it),
// so it is handed over here and freed once the thread has ended: at the next hand-over, at
// the next call of ReapEndedThreads, or when the module is unloaded.
#pragma once

#include "foundation/threads.h"

// Takes ownership of a thread object whose thread is ending right now.
void AdoptEndingThread(CSimpleThread* pThread);
// Frees the adopted thread objects whose threads have ended; with bWait, waits for all.
void ReapEndedThreads(bool bWait = false);

// Frees a thread object owned by a dying object: waits for the thread's end first, or,
// when called on that very thread, hands the object to AdoptEndingThread.
template <class T>
void DisposeOwnedThread(T*& pThread) {
  if (!pThread) return;
  if (pThread->HasThread() && pThread->GetThreadID() == ::GetCurrentThreadId()) {
    pThread->SetTarget(nullptr, nullptr);
    AdoptEndingThread(pThread);
  } else {
    pThread->Wait(-1);
    delete pThread;
  }
  pThread = nullptr;
}
