// Helpers of the event tests: a temporary folder and event log files written byte for byte.
#pragma once

#include "foundation/textutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace events_test {

class CTempFolder {
 public:
  CTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon_events_XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    m_path = made ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~CTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  // The folder as the recording store names folders: UTF-16, ending in '/'.
  std::u16string Folder() const { return UTF8ToWide(m_path.string() + "/"); }

 private:
  std::filesystem::path m_path;
};

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One event log line (without CR LF) for a device: time, a space, the element.
inline std::string EventLine(const std::string& time, const std::string& type, int device,
                             const std::string& extra = "") {
  return time + " <kov:CaptureDeviceEvent xmlns:kov=\"urn:quillon:kov\" kov:Type=\"" + type +
         "\" kov:DeviceID=\"" + std::to_string(device) + "\"" + extra + "/>";
}

}  // namespace events_test
