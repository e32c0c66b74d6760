// Thread message queues: each thread may have one queue, addressed by its thread id.
// Any thread posts; only the owner peeks, gets and waits. The queues are shared by every
// module of the process (program, plug-in, state report library), so a message posted by
// one module reaches a thread that reads its queue in another.
//
// A queue comes into being when its thread first calls one of the reading functions (or
// CreateThreadMessageQueue), or when a message is posted to a live thread of the process
// that has none yet, so a message posted right after a thread starts is kept. A thread
// made by CSimpleThread has its queue before Create returns and loses it when it ends.
#pragma once

#include "platform/threadid.h"

#include <cstdint>

inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

struct SThreadMessage {
  uint32_t uiMessage;
  uintptr_t wParam;
  intptr_t lParam;
};

// Appends a message to the queue of thread `dwThreadID`. False when that thread is not a
// live thread of this process.
bool PostThreadMessage(ThreadId dwThreadID, uint32_t uiMessage, uintptr_t wParam, intptr_t lParam);
// Posts WM_QUIT with the exit code as wParam to the calling thread.
void PostQuitMessage(int iExitCode);

// Takes (bRemove) or copies the oldest message of the calling thread's queue without
// waiting; false when the queue is empty.
bool PeekThreadMessage(SThreadMessage* pMessage, bool bRemove = true);
// Waits for a message and takes it; returns false for WM_QUIT (the message is still
// filled in: wParam holds the exit code), true otherwise.
bool GetThreadMessage(SThreadMessage* pMessage);
// Waits up to iTimeoutMS milliseconds (-1: no limit) until the calling thread's queue
// holds a message; true when it does. Takes nothing.
bool WaitThreadMessage(int32_t iTimeoutMS);
// Number of messages waiting for the calling thread.
int ThreadMessageCount();

// Makes the calling thread's queue now (idempotent).
void CreateThreadMessageQueue();
// Drops the calling thread's queue and the messages in it (at the thread's end).
void DestroyThreadMessageQueue();

// A file descriptor that is readable while the calling thread's queue holds messages, for
// event loops that watch descriptors (the window thread watches its quit message this
// way). Owned by the queue; valid until DestroyThreadMessageQueue. -1 on failure.
int ThreadMessageWakeFd();
