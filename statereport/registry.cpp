// Per-thread cells live on the heap, reached through a TLS key; the registry maps thread
// ids to cells so that reports can walk every thread's frames.
//
// The registry's map is made by the first registration and freed when the last thread
// leaves, as the state reports expect ("no registry": 0 bytes). The mutex guarding it
// lives as long as the process, so no thread can ever reach a freed mutex: a thread that
// registers while the last one leaves simply waits and then makes a new map.
#include "statereport/registry.h"

#include "statereport/corvane.h"
#include "statereport/state.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace corvane {
namespace {

struct CThreadExVarsRegistry {
  std::map<ThreadId, SExVarsFrame**> threads;
  int iCount = 0;
};

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_bKeyMade = false;
CThreadExVarsRegistry* g_pRegistry = nullptr;
// Cells given up while frames were still pushed on them (never freed, kept reachable).
std::vector<SExVarsFrame**>* g_pOrphanCells = new std::vector<SExVarsFrame**>;

// Recursive: a fault while a report holds the lock reports on the same thread.
pthread_mutex_t g_registryMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void Unregister(ThreadId id) {
  if (pthread_mutex_lock(&g_registryMutex) != 0) return;
  if (g_pRegistry && g_pRegistry->threads.erase(id)) {
    g_pRegistry->iCount--;
    if (g_pRegistry->threads.empty()) {
      delete g_pRegistry;
      g_pRegistry = nullptr;
    }
  }
  pthread_mutex_unlock(&g_registryMutex);
}

// A thread that ends without FreeThreadExVarsStorage (one not made by our thread wrapper)
// is taken out of the registry here, so reports never walk a freed cell.
void OnThreadExit(void* pCell) {
  Unregister(::GetCurrentThreadId());
  delete static_cast<SExVarsFrame**>(pCell);
}

void MakeKey() { g_bKeyMade = pthread_key_create(&g_key, &OnThreadExit) == 0; }

// Writes text when it fits; returns the bytes written.
int PutPiece(const char* pText, int iLength, char* pBuffer, int iRemaining) {
  if (iLength < 0 || iLength > iRemaining) return 0;
  std::memcpy(pBuffer, pText, static_cast<size_t>(iLength));
  return iLength;
}

// "Thread <id>\r\n", the frames, "===============\r\n": each piece only when it fits.
int WriteThreadBlock(ThreadId id, SExVarsFrame** ppCell, char* pBuffer, int iCapacity) {
  int n = 0;
  char line[48];
  int len = std::snprintf(line, sizeof line, "Thread %d\r\n", static_cast<int>(id));
  n += PutPiece(line, len, pBuffer + n, iCapacity - n);
  SExVarsFrame* pInnermost = ppCell ? *ppCell : nullptr;
  if (pInnermost) n += WriteExVarsReport(pInnermost, pBuffer + n, iCapacity - n);
  n += PutPiece("===============\r\n", 17, pBuffer + n, iCapacity - n);
  return n;
}

}  // namespace

SExVarsFrame** CurrentThreadCell() {
  if (!g_bKeyMade) return nullptr;
  return static_cast<SExVarsFrame**>(pthread_getspecific(g_key));
}

int RegisteredThreadCount() {
  if (pthread_mutex_lock(&g_registryMutex) != 0) return 0;
  int n = g_pRegistry ? g_pRegistry->iCount : 0;
  pthread_mutex_unlock(&g_registryMutex);
  return n;
}

int WriteAllThreadsReport(const char* pszAppName, char* pBuffer, int iCapacity) {
  if (pthread_mutex_lock(&g_registryMutex) != 0) return 0;
  if (!g_pRegistry) {
    pthread_mutex_unlock(&g_registryMutex);
    return -1;
  }
  int n = 0;
  {
    // Pushed once the registry is known to exist (the push registers this thread).
    CExVarsFrame frame("TSM::PASR");
    char header[400];
    int len = std::snprintf(header, sizeof header, "%s: Application Threads (%d)\r\n===============\r\n", pszAppName,
                            g_pRegistry->iCount);
    n += PutPiece(header, len, pBuffer, iCapacity);
    for (const auto& [id, ppCell] : g_pRegistry->threads) n += WriteThreadBlock(id, ppCell, pBuffer + n, iCapacity - n);
  }
  pthread_mutex_unlock(&g_registryMutex);
  return n;
}

int WriteOneThreadReport(ThreadId id, char* pBuffer, int iCapacity) {
  if (pthread_mutex_lock(&g_registryMutex) != 0) return 0;
  if (!g_pRegistry) {
    pthread_mutex_unlock(&g_registryMutex);
    return -1;
  }
  int n = 0;
  auto it = g_pRegistry->threads.find(id);
  if (it == g_pRegistry->threads.end()) {
    char line[64];
    int len = std::snprintf(line, sizeof line, "Main(?) thread ID %d not found.", static_cast<int>(id));
    n = PutPiece(line, len, pBuffer, iCapacity);
  } else {
    n = WriteThreadBlock(id, it->second, pBuffer, iCapacity);
  }
  pthread_mutex_unlock(&g_registryMutex);
  return n;
}

}  // namespace corvane

using namespace corvane;

// Stage frames pushed inside the library hang from the same cell as the program's.
SExVarsFrame** CurrentExVarsCell() noexcept { return GetAllocExVarsStorage(); }

CORVANE_API SExVarsFrame** GetAllocExVarsStorage() {
  pthread_once(&g_keyOnce, &MakeKey);
  if (!g_bKeyMade) return nullptr;
  auto* ppCell = static_cast<SExVarsFrame**>(pthread_getspecific(g_key));
  if (ppCell) return ppCell;
  ppCell = new SExVarsFrame*(nullptr);
  pthread_setspecific(g_key, ppCell);
  // A failed lock leaves the thread unregistered; its cell still serves its own reports.
  if (pthread_mutex_lock(&g_registryMutex) == 0) {
    if (!g_pRegistry) g_pRegistry = new CThreadExVarsRegistry;
    if (g_pRegistry->threads.insert_or_assign(::GetCurrentThreadId(), ppCell).second) g_pRegistry->iCount++;
    pthread_mutex_unlock(&g_registryMutex);
  }
  return ppCell;
}

CORVANE_API void FreeThreadExVarsStorage() {
  if (!g_bKeyMade) return;
  auto* ppCell = static_cast<SExVarsFrame**>(pthread_getspecific(g_key));
  if (!ppCell) return;
  Unregister(::GetCurrentThreadId());
  pthread_setspecific(g_key, nullptr);
  if (*ppCell == nullptr) {
    delete ppCell;
    return;
  }
  // Frames still pushed (a caller that frees too early) would pop into the cell later:
  // the cell is kept for them instead of being freed under their feet.
  pthread_mutex_lock(&g_registryMutex);
  g_pOrphanCells->push_back(ppCell);
  pthread_mutex_unlock(&g_registryMutex);
}

CORVANE_API int WriteThreadsStateReport(char* pBuffer, int iCapacity) {
  if (!pBuffer || iCapacity <= 0) return 0;
  int n = WriteAllThreadsReport(AppName(), pBuffer, iCapacity);
  return n < 0 ? 0 : n;
}

CORVANE_API int WriteMainThreadStateReport(char* pBuffer, int iCapacity) {
  if (!pBuffer || iCapacity <= 0) return 0;
  int n = WriteOneThreadReport(MainThreadID(), pBuffer, iCapacity);
  return n < 0 ? 0 : n;
}
