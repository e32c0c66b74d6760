// Hand-offs between threads that pass through Qt's event queue. Qt takes its own lock when an
// event is posted and when the window thread takes it, but Qt is not built with the thread
// sanitizer, so that build cannot see the lock (it often sees the queue's wake-up, but not
// when the window thread is awake anyway): the writes made before posting (the event and what
// it carries) could look unordered with the reads of the handler. The poster marks the event
// as released and the handler as acquired, which tells the sanitizer what Qt's lock already
// guarantees. In every other build these do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUILLON_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLON_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUILLON_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void ReleaseToOtherThread(void* pHandedOver) { __tsan_release(pHandedOver); }
inline void AcquireFromOtherThread(void* pHandedOver) { __tsan_acquire(pHandedOver); }
#else
inline void ReleaseToOtherThread(void*) {}
inline void AcquireFromOtherThread(void*) {}
#endif
