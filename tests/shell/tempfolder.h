// A fresh folder under the build's temporary area, removed with everything in it when the
// test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class CTempFolder {
 public:
  // mkdtemp swaps the trailing six X characters in place for a unique name and creates the folder.
  // When it fails it returns null, so the path stays empty and the destructor removes nothing.
  CTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-shell-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    m_path = made ? made : "";
  }
  ~CTempFolder() {
    std::error_code ec;
    // The error_code overload of remove_all does not throw, so a folder that cannot be removed
    // never raises an exception out of the destructor.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  // Copying is deleted so that exactly one object owns the folder and removes it once.
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  std::u16string WideFile(const std::string& name) const {
    std::string s = File(name);
    return std::u16string(s.begin(), s.end());  // the test paths are ASCII
  }
  std::u16string Wide() const { return std::u16string(m_path.begin(), m_path.end()); }

 private:
  std::string m_path;
};

// A file that cannot be opened gives an empty string, not an error.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  // Any earlier content is truncated. A failed write is not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
