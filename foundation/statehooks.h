// The one seam between the foundation and a state report library.
//
// Stage frames need a cell per thread to hang from, and a broken invariant needs someone
// to write the fatal report. The foundation does neither itself: it asks the table below,
// which a program (or plug-in) that carries the state report library installs once at
// start-up (the library's binding does it for libcorvane.so). Until a table is installed,
// and in programs that never install one (fuzz targets, small tools), the foundation's own
// fallbacks serve: a thread-local cell, and a fatal error written to stderr followed by
// abort().
#pragma once

#include <cstdint>

struct SExVarsFrame;
struct SFaultInfo;

struct SStateReportHooks {
  // The calling thread's frame cell, created (and the thread registered) on first use.
  SExVarsFrame** (*pfnFrameCell)();
  // The calling thread ends: its cell goes; nothing happens without a cell.
  void (*pfnFreeFrameCell)();
  // Fatal report of the calling thread. May return when the process is being ended by
  // another thread; the caller must then leave the broken state alone.
  void (*pfnFatalError)(const char* pszMessage);
  // Fatal report with the stage frames of every thread; may return as pfnFatalError.
  void (*pfnFatalState)(const char* pszMessage);
  // A processor fault or abort on a thread that translates faults (on its signal stack).
  void (*pfnFault)(const SFaultInfo& info);
};

// Installs the table (every entry must be set); later calls replace it. Install before
// other threads start: the table is read without a lock.
void InstallStateReportHooks(const SStateReportHooks& hooks);

// The foundation's calls through the table.
SExVarsFrame** CurrentExVarsCell() noexcept;
void FreeCurrentExVarsCell();
void RaiseFatalError(const char* pszMessage);
void RaiseFatalState(const char* pszMessage);
void RaiseFault(const SFaultInfo& info);
