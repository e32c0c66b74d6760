#include "platform/memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

namespace {
// One kernel copy of stBytes bytes; true when all of them arrived.
bool CopyFromSelf(const void* p, void* pOut, size_t stBytes) {
  iovec local{pOut, stBytes};
  iovec remote{const_cast<void*>(p), stBytes};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(stBytes);
}
}  // namespace

bool IsReadable(const void* p, size_t stBytes) {
  if (!p) return false;
  if (stBytes == 0) return true;
  if (reinterpret_cast<uintptr_t>(p) + stBytes < reinterpret_cast<uintptr_t>(p)) return false;
  unsigned char scratch[256];
  const unsigned char* pc = static_cast<const unsigned char*>(p);
  while (stBytes > 0) {
    size_t n = stBytes < sizeof scratch ? stBytes : sizeof scratch;
    if (!CopyFromSelf(pc, scratch, n)) return false;
    pc += n;
    stBytes -= n;
  }
  return true;
}

size_t ReadReadable(const void* p, void* pOut, size_t stBytes) {
  if (!p || stBytes == 0) return 0;
  static const size_t stPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const unsigned char* pc = static_cast<const unsigned char*>(p);
  unsigned char* po = static_cast<unsigned char*>(pOut);
  size_t stDone = 0;
  // Readability changes only at page boundaries: copy page by page, stop at the first
  // page that cannot be read.
  while (stDone < stBytes) {
    uintptr_t a = reinterpret_cast<uintptr_t>(pc + stDone);
    size_t stToPageEnd = stPage - (a % stPage);
    size_t n = stBytes - stDone < stToPageEnd ? stBytes - stDone : stToPageEnd;
    if (!CopyFromSelf(pc + stDone, po + stDone, n)) break;
    stDone += n;
  }
  return stDone;
}
