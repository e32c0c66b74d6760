// A fresh folder under the temporary area for one test, removed with everything in it when
// the object goes (write permission restored first: some tests take it away).
#pragma once

#include "foundation/textutil.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class CTempFolder {
 public:
  explicit CTempFolder(const std::string& prefix = "quillon-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    m_path = made ? made : "";
  }
  ~CTempFolder() {
    if (m_path.empty()) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0755);
    ::chmod(m_path.c_str(), 0755);
    std::filesystem::remove_all(m_path, ec);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::filesystem::path Dir() const { return m_path; }
  // An entry inside the folder, narrow and as the recording store names paths (UTF-16).
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  std::u16string WideFile(const std::string& name) const { return UTF8ToWide(File(name)); }
  // The folder itself in UTF-16, without and with the closing '/'.
  std::u16string Wide() const { return UTF8ToWide(m_path); }
  std::u16string Folder() const { return UTF8ToWide(m_path + "/"); }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_path;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
