#include "platform/module.h"

#include <dlfcn.h>

#include <atomic>

void PinThisModule() {
  static std::atomic<bool> s_bPinned{false};
  if (s_bPinned.exchange(true)) return;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&PinThisModule), &info) || !info.dli_fname) return;
  // RTLD_NOLOAD: only the module already loaded; RTLD_NODELETE: never unmapped. The handle
  // is kept on purpose (one more reference to a module that stays anyway).
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
