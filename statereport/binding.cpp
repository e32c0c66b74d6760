#include "statereport/binding.h"

#include "foundation/stagevars.h"
#include "foundation/statehooks.h"
#include "platform/faults.h"
#include "platform/messagequeue.h"
#include "statereport/corvane.h"

namespace {

// The report names the fault from its exception code, as the library's handler expects.
void TranslateFault(const SFaultInfo& info) {
  SExceptionRecord record{info.uiCode, 0, nullptr, info.pInstruction, info.pFaultAddress};
  SExceptionPointers pointers{&record, info.pContext};
  WinExceptionHandler(info.uiCode, &pointers);
}

// Runs during static initialisation of the module that links the binding, before any
// thread of ours starts.
[[maybe_unused]] const bool g_bInstalled = [] {
  InstallStateReportHooks({&GetAllocExVarsStorage, &FreeThreadExVarsStorage, &FatalProgramError,
                           &FatalProgramState, &TranslateFault});
  return true;
}();

}  // namespace

void InitStateReporting(const char* pszApplicationName, bool bTranslate, bool bShowUI) {
  SetMainThreadID();
  SetWin32ExceptionAppName(pszApplicationName);
  EnableExceptionTranslation(bTranslate);
  EnableExceptionUI(bShowUI);
  // The quit message of a fatal error on another thread goes to this queue.
  CreateThreadMessageQueue();
}
