// ReadRecordingSummary over arbitrary description contents, under a device's file name (so
// the name rule runs too) and with an index file beside it for half of the inputs.
#include "app/recording/summary.h"
#include "foundation/textutil.h"
#include "fuzz_files.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = fuzzfiles::Folder() + "/10_00_00_4711_2";
  fuzzfiles::Write(base + ".mfd", data, size);
  if (size % 2)
    fuzzfiles::Write(base + ".mif", data, size < 8 ? size : 8);
  else
    unlink((base + ".mif").c_str());
  SRecordingSummary summary;
  if (ReadRecordingSummary(UTF8ToWide(base), summary)) {
    if (summary.iDuration < 0 || summary.iDuration >= 86400) std::abort();
    if (summary.iDeviceID == 0) std::abort();  // the file name always gives one
    SDateTime end;
    if (!summary.wsEndTime.empty() && !ParseDateTime(summary.wsEndTime, end)) std::abort();
  }
  return 0;
}
