// Names of code addresses for stack traces: the module is found with dladdr, the name in
// the module's own symbol table (.symtab, which also holds the functions that are not
// exported) or else its dynamic symbol table; C++ names are demangled.
#pragma once

#include <cstddef>

namespace corvane {

// Writes the name of the function containing `pAddress` into pszName (NUL-terminated,
// cut to stCapacity - 1); false when no name is known.
bool FindSymbolName(const void* pAddress, char* pszName, size_t stCapacity);

// Captures up to iMax return addresses of the calling thread, innermost first.
int CaptureStackBackTrace(void** ppFrames, int iMax);

}  // namespace corvane
