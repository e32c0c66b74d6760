// The description reader (LoadRecordingDescription and the channel readers) over arbitrary
// file contents, with and without a key.
#include "app/recording/description.h"
#include "foundation/textutil.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = fuzzfiles::Folder() + "/rec";
  fuzzfiles::Write(base + ".mfd", data, size);
  for (bool key : {false, true}) {
    CRecordingState state;
    if (key) state.m_key.SetDecryptionKey(u"k\u00FC");
    int asked = 0;
    const int32_t result = LoadRecordingDescription(state, UTF8ToWide(base), [&] { ++asked; });
    if (result != eldNotLoaded && result != eldKeyNeeded && result != eldNoChannels && result != eldWithChannels)
      std::abort();
    if ((result == eldKeyNeeded) != (asked == 1) || (key && result == eldKeyNeeded)) std::abort();
    SDateTime start;
    ParseDateTime(state.m_wsStartingTime, start);
  }
  return 0;
}
