// An engine object made the way the module makes it (reference counted, count 0 at birth),
// with one reference held by the test; closed and released when the test is done with it.
#pragma once

#include "foundation/threads.h"

namespace plugintest {

template <class T>
struct SEngineRef {
  using CObject = AutoDeleteThreadObjectImpl<T>;
  SEngineRef() : p(new CObject()) { p->AddRef(); }
  ~SEngineRef() {
    p->Close();
    p->Release();
  }
  SEngineRef(const SEngineRef&) = delete;
  SEngineRef& operator=(const SEngineRef&) = delete;
  CObject* operator->() const { return p; }
  CObject* p;
};

}  // namespace plugintest
