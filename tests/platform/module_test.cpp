#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

bool IsLoaded() {
  void* h = dlopen(PIN_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Loads the probe, optionally calls one of its functions, unloads it; returns whether it
// is still in memory afterwards.
bool StaysAfterUnload(const char* pszFunction) {
  void* h = dlopen(PIN_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  if (!h) return false;
  if (pszFunction) {
    void* f = dlsym(h, pszFunction);
    EXPECT_NE(f, nullptr) << pszFunction;
    if (f) reinterpret_cast<void (*)()>(f)();
  }
  dlclose(h);
  return IsLoaded();
}

TEST(ModulePinning, ModulesThatHandOutCodeStayLoaded) {
  // Order matters: once pinned, the probe stays for the rest of the process.
  EXPECT_FALSE(StaysAfterUnload(nullptr));
  EXPECT_TRUE(StaysAfterUnload("ProbeInstallFaultHandler"));
}

}  // namespace
