/*
 * Wraps kernel thread identities: the id is cached per thread, names are cut to what the kernel
 * keeps, and liveness is checked through /proc.
 */
#include "platform/threadid.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

ThreadId GetCurrentThreadId() {
  static thread_local ThreadId tid = static_cast<ThreadId>(gettid());
  return tid;
}

void SetCurrentThreadName(const char* pszName) {
  if (!pszName) return;
  char name[16];  // the kernel keeps 15 characters and the NUL
  std::strncpy(name, pszName, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  pthread_setname_np(pthread_self(), name);
}

bool IsThreadOfThisProcess(ThreadId id) {
  // Non-positive ids, kNoThreadId among them, never name a thread.
  if (id <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(id));
  struct stat st;
  return stat(path, &st) == 0;
}
