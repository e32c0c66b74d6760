// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include "foundation/textutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Copies are barred because each copy's destructor would remove the same folder and everything in
// it.
class CTempFolder {
 public:
  CTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-fnd-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the folder, so it needs the
    // writable buffer that data() gives.
    m_sPath = mkdtemp(pattern.data());
  }
  ~CTempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_sPath, ec);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::string& Path() const { return m_sPath; }
  // Path of an entry inside the folder, narrow and wide.
  std::string Narrow(const std::string& name) const { return m_sPath + "/" + name; }
  std::u16string Wide(const std::string& name) const { return UTF8ToWide(Narrow(name)); }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the bytes exact, with no newline translation.
    std::ofstream(Narrow(name), std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Narrow(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_sPath;
};
