// Helpers of the event tests: event log files written byte for byte.
#pragma once

#include "common/tempfolder.h"
#include "foundation/textutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace events_test {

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
