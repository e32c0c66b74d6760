// Reads arbitrary bytes as a settings document: UTF-8 text parsed by the XML reader, then
// the two options, the logging parameters and the recent files taken from it.
#include "app/shell/logrecorder.h"
#include "app/shell/settings.h"
#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  std::u16string text = UTF8ToWide(std::string_view(reinterpret_cast<const char*>(pData), size));
  CXMLDocument document;
  if (!document.FromXML(text.c_str())) return 0;
  static CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  PlayerOptions options;
  RecentFileList recent;
  ReadSettings(document, options, recorder.Get(), &recent);
  if (recent.size() > kMaxRecentFiles) __builtin_trap();
  // Whatever was read must write back and read again.
  CXMLDocument written;
  recorder->WriteXML(written.CreateRootElement(kSettingsRootElement, KOV_XML_NAMESPACE));
  ReadSettings(written, options, recorder.Get());
  return 0;
}
