// The damage report on an arbitrary recording: the input's first byte picks the media type,
// the next two give the length of the ".mif" (its version header included); the rest is the
// media file. The files go to one scratch folder per process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/tools/damagereport.h"
#include "foundation/textutil.h"

namespace {

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/quillon-fuzz-damage-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  if (size < 3) return 0;
  static const char* const kTypes[] = {"h264", "flv", "aac"};
  const std::string type = kTypes[data[0] % 3];
  const size_t indexSize = std::min<size_t>((size_t(data[1]) << 8) | data[2], size - 3);
  const std::string base = folder + "/10_00_00_4001_1";
  for (const char* t : kTypes) std::remove((base + "." + t).c_str());
  std::remove((base + ".header").c_str());
  WriteFile(base + ".mif", data + 3, indexSize);
  WriteFile(base + "." + type, data + 3 + indexSize, size - 3 - indexSize);
  const SDamageReport report = CheckRecordingDamage(UTF8ToWide(base + "." + type), u"");
  (void)FormatDamageReport(report);
  return 0;
}
