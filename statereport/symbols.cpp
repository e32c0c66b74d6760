/*
 * Resolves a code address to a function name. dladdr finds the module, and SMappedFile maps that
 * module's file read-only and unmaps it when destroyed. LookUpInTable searches the ELF section
 * headers for a function symbol covering the address, trying the full symbol table before the
 * dynamic one. If neither table names it, dladdr's own symbol name is used. The name is demangled
 * when possible and copied, cut to fit, into the caller's buffer.
 */
#include "statereport/symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane {
namespace {

// A module file mapped for reading its symbol tables.
struct SMappedFile {
  const unsigned char* p = nullptr;
  size_t size = 0;
  ~SMappedFile() {
    if (p) munmap(const_cast<unsigned char*>(p), size);
  }
  bool Open(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The file must be larger than an ELF header, so the header read in LookUpInTable stays inside
    // the mapping.
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(ElfW(Ehdr)))) {
      void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (m != MAP_FAILED) {
        p = static_cast<const unsigned char*>(m);
        size = static_cast<size_t>(st.st_size);
      }
    }
    // Closing the descriptor leaves the mapping valid until munmap.
    close(fd);
    return p != nullptr;
  }
};

bool InFile(const SMappedFile& f, uint64_t offset, uint64_t length) {
  // Written as a subtraction so that offset + length cannot overflow. With size 100, offset 90 and
  // length 20, the check fails because 20 > 10.
  return offset <= f.size && length <= f.size - offset;
}

// Looks `offset` (relative to the module's load base, or absolute for a fixed-address
// executable) up in the symbol table of type `wantedType`; copies the raw name.
bool LookUpInTable(const SMappedFile& f, uint32_t wantedType, uint64_t address, std::string* pName) {
  const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(f.p);
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (!InFile(f, eh->e_shoff, static_cast<uint64_t>(eh->e_shnum) * sizeof(ElfW(Shdr)))) return false;
  const auto* sh = reinterpret_cast<const ElfW(Shdr)*>(f.p + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    // Requiring the entry size to match ElfW(Sym) keeps the indexing of syms correct.
    if (sh[i].sh_type != wantedType || sh[i].sh_entsize != sizeof(ElfW(Sym))) continue;
    // sh_link names the table's string section; an out-of-range index skips the table.
    if (sh[i].sh_link >= eh->e_shnum) continue;
    const ElfW(Shdr)& strtab = sh[sh[i].sh_link];
    if (!InFile(f, sh[i].sh_offset, sh[i].sh_size) || !InFile(f, strtab.sh_offset, strtab.sh_size)) continue;
    const auto* syms = reinterpret_cast<const ElfW(Sym)*>(f.p + sh[i].sh_offset);
    size_t count = sh[i].sh_size / sizeof(ElfW(Sym));
    const ElfW(Sym)* best = nullptr;
    for (size_t k = 0; k < count; ++k) {
      const ElfW(Sym)& s = syms[k];
      // Only defined functions with a nonzero address are considered.
      if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
      if (address < s.st_value) continue;
      // A symbol with size 0 never covers an address, so the search moves on.
      bool inside = s.st_size ? address < s.st_value + s.st_size : false;
      if (inside) {
        best = &s;
        break;
      }
    }
    if (best && best->st_name < strtab.sh_size) {
      const char* name = reinterpret_cast<const char*>(f.p + strtab.sh_offset + best->st_name);
      size_t maxLen = strtab.sh_size - best->st_name;
      // strnlen stops at the end of the string section if the name has no NUL.
      pName->assign(name, strnlen(name, maxLen));
      return !pName->empty();
    }
  }
  return false;
}

void CopyOut(const std::string& s, char* pszName, size_t stCapacity) {
  // Needs stCapacity of at least 1, which FindSymbolName checks. With capacity 4, "main" becomes
  // "mai".
  size_t n = s.size() < stCapacity - 1 ? s.size() : stCapacity - 1;
  std::memcpy(pszName, s.data(), n);
  pszName[n] = '\0';
}

}  // namespace

bool FindSymbolName(const void* pAddress, char* pszName, size_t stCapacity) {
  if (!pszName || stCapacity == 0) return false;
  pszName[0] = '\0';
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  if (!dladdr(pAddress, &info) || !info.dli_fname) return false;

  std::string raw;
  const char* path = info.dli_fname;
  std::string exe;
  // dladdr may give the main program an empty or bare name, so its full path is read from
  // /proc/self/exe.
  if (!path[0] || std::strchr(path, '/') == nullptr) {
    // The main program is reported by the name it was started with.
    char buffer[4096];
    // readlink does not add a NUL, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
      buffer[n] = '\0';
      exe = buffer;
      path = exe.c_str();
    }
  }
  SMappedFile file;
  if (file.Open(path)) {
    const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(file.p);
    uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    // Symbol values of shared objects and position-independent programs are relative to the load
    // base. With base 0x7f0000000000, address 0x7f0000001234 is looked up as 0x1234.
    uint64_t address = reinterpret_cast<uintptr_t>(pAddress) - (eh->e_type == ET_EXEC ? 0 : base);
    // A stripped file has no SHT_SYMTAB, so the dynamic table is tried next.
    if (!LookUpInTable(file, SHT_SYMTAB, address, &raw)) LookUpInTable(file, SHT_DYNSYM, address, &raw);
  }
  if (raw.empty() && info.dli_sname) raw = info.dli_sname;
  if (raw.empty()) return false;

  int status = 0;
  // Demangling fails for plain C names (nonzero status), and the raw name is copied instead.
  char* demangled = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled) {
    CopyOut(demangled, pszName, stCapacity);
  } else {
    CopyOut(raw, pszName, stCapacity);
  }
  // demangled comes from malloc, and free(nullptr) does nothing.
  std::free(demangled);
  return true;
}

// Returns how many return addresses were stored, never more than iMax.
int CaptureStackBackTrace(void** ppFrames, int iMax) { return backtrace(ppFrames, iMax); }

}  // namespace corvane
