// Stage frames: each thread keeps a linked list of frames on its own stack that names the
// functions it is in and the variables they expose. Nothing is written while things go
// well; a report (fatal error, relocked mutex, thread-state report) walks and formats it.
//
// The field order of SExVarsFrame and SExVar is shared by every deliverable (the state
// report library walks frames pushed by the program and by the plug-in), so it must not
// change. Fields that hold pointers are pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

enum EExVarType : uintptr_t {
  evtHex = 0,      // 32-bit value, "0x" + 8 hex digits
  evtPointer = 1,  // pointer, "NULL" / "0x..." / "(BAD)0x..."
  evtInt = 2,      // signed 32-bit, decimal with thousands commas
  evtUInt = 3,     // unsigned 32-bit, written as evtHex
  evtBinary = 4,   // 32-bit value, "0b" + 32 binary digits
  evtString = 5,   // pointer to a narrow string
  evtBool = 6,     // one byte, "True"/"False"
  evtWString = 7,  // pointer to a UTF-16 string
  evtInt64 = 8,    // signed 64-bit, decimal with commas
  evtByte = 9,     // one byte, "0x" + 2 hex digits
  evtShort = 10,   // signed 16-bit, decimal with commas
  evtWord = 11,    // unsigned 16-bit, "0x" + 4 hex digits
};

struct SExVar {
  const char* pszName;   // the name as reports show it
  const void* pAddress;  // the variable itself: reports show its value at report time
  EExVarType eType;
  SExVar* pNext;         // next variable of the same frame
};

struct SExVarsFrame {
  const char* pszLabel;        // "BCR::Rd", "SSB::Wt", ...
  SExVar* pFirstVar;
  SExVar* pLastVar;
  SExVarsFrame* pOuterFrame;   // the caller's frame
  SExVarsFrame* pInnerFrame;   // the frame pushed on top of this one
  SExVarsFrame** ppOwnerCell;  // the thread's cell while pushed, null once popped
};

static_assert(sizeof(SExVarsFrame) == 6 * sizeof(void*), "frame layout is shared");
static_assert(sizeof(SExVar) == 4 * sizeof(void*), "variable layout is shared");

// The calling thread's cell, created on first use (foundation/statehooks.h says whose).
SExVarsFrame** CurrentExVarsCell() noexcept;

// The scoped stage frame: pushed by the constructor, popped by the destructor (or earlier
// by Pop). Variables are attached with records that live beside the frame on the stack:
//
//   CExVarsFrame frame("BCR::Rd");
//   SExVar vRead;  frame.Attach(vRead, "iBytesToRead", &iBytesToRead, evtInt);
//
// or, naming the variable after itself:   EXV_ATTACH(frame, iBytesToRead, evtInt);
// Frames and records are read by other threads and by signal handlers, which the compiler
// does not see: without this barrier it may drop or delay the stores when the function
// calls nothing it cannot look into. It emits no instruction.
inline void ExVarsStoresVisible() noexcept { asm volatile("" ::: "memory"); }

class CExVarsFrame {
 public:
  explicit CExVarsFrame(const char* pszLabel) noexcept {
    SExVarsFrame** cell = CurrentExVarsCell();
    m_frame.pszLabel = pszLabel;
    m_frame.pFirstVar = nullptr;
    m_frame.pLastVar = nullptr;
    m_frame.pOuterFrame = cell ? *cell : nullptr;
    m_frame.pInnerFrame = nullptr;
    m_frame.ppOwnerCell = cell;
    if (!cell) return;
    if (m_frame.pOuterFrame) m_frame.pOuterFrame->pInnerFrame = &m_frame;
    *cell = &m_frame;
    ExVarsStoresVisible();
  }
  ~CExVarsFrame() { Pop(); }
  CExVarsFrame(const CExVarsFrame&) = delete;
  CExVarsFrame& operator=(const CExVarsFrame&) = delete;

  // Appends a variable record at the tail of this frame's list.
  void Attach(SExVar& record, const char* pszName, const void* pAddress, EExVarType eType) noexcept {
    record.pszName = pszName;
    record.pAddress = pAddress;
    record.eType = eType;
    record.pNext = nullptr;
    if (m_frame.pLastVar)
      m_frame.pLastVar->pNext = &record;
    else
      m_frame.pFirstVar = &record;
    m_frame.pLastVar = &record;
    ExVarsStoresVisible();
  }

  // Unlinks the frame; a second pop does nothing.
  void Pop() noexcept {
    SExVarsFrame** cell = m_frame.ppOwnerCell;
    if (!cell) return;
    *cell = m_frame.pOuterFrame;
    if (m_frame.pOuterFrame) m_frame.pOuterFrame->pInnerFrame = nullptr;
    m_frame.ppOwnerCell = nullptr;
  }

  SExVarsFrame* Frame() noexcept { return &m_frame; }

 private:
  SExVarsFrame m_frame;
};

#define EXV_CONCAT_INNER(a, b) a##b
#define EXV_CONCAT(a, b) EXV_CONCAT_INNER(a, b)
// Attaches `var` under its own name to `frame`; the record is a local of the caller.
#define EXV_ATTACH(frame, var, type) \
  SExVar EXV_CONCAT(exvRecord_, __LINE__); \
  (frame).Attach(EXV_CONCAT(exvRecord_, __LINE__), #var, &(var), (type))
#define EXV_ATTACH_NAMED(frame, name, addr, type) \
  SExVar EXV_CONCAT(exvRecord_, __LINE__); \
  (frame).Attach(EXV_CONCAT(exvRecord_, __LINE__), (name), (addr), (type))

// ---- Reading frames (report writers) ----

// From a thread's base frame, follows inner links while the next frame is readable and
// returns the innermost one (the base frame itself when nothing is pushed on it).
SExVarsFrame* FindInnermostFrame(SExVarsFrame* pBaseFrame);

// Writes the frames from `pFrame` outward, one line per frame ("LABEL name=value ...\r\n"),
// into pBuffer; returns the bytes written (no terminating NUL). Every frame, label,
// variable record, name and value is checked for readability first; output that does not
// fit is cut at frame or variable boundaries. With a capacity of 10 or less nothing is
// written.
int WriteExVarsReport(SExVarsFrame* pFrame, char* pBuffer, int iCapacity);

// ---- Fault translation (per thread) ----

// Turns the translation of faults (invalid memory access, division by zero, illegal
// instruction, stack overflow, abort, ...) into fatal reports on or off for the calling
// thread; returns the previous state. Turning it off restores what was there before; a
// thread that ends with translation on is cleaned up by a thread-exit routine.
bool EnableExceptionTranslation(bool bEnable);
