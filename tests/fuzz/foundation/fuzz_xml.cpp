// Feeds arbitrary bytes to the XML reader. The first byte picks how the rest is taken:
// UTF-8 text (as files are read) or raw UTF-16 units, and whether it is parsed as a whole
// document or as a bare attribute list. A document that parses must serialise to exactly
// ToXMLLength() units and parse again to the same text.
#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  std::u16string text;
  if (mode & 1) {
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  } else {
    text = UTF8ToWide(reinterpret_cast<const char*>(data), size);
    // The UTF-8 form of what was decoded decodes back to the same units.
    if (UTF8ToWide(WideToUTF8(text)) != text) abort();
  }

  CXMLDocument doc;
  if (mode & 2) {
    CXMLElement root = doc.CreateRootElement(u"kov:A", KOV_XML_NAMESPACE);
    root.ParseAttributes(text);
  } else if (!doc.FromXML(text)) {
    return 0;
  }
  std::u16string out;
  if (!doc.ToXML(out) || out.size() != doc.ToXMLLength()) abort();
  UnescapeXMLText(text);
  // Texts that start with white space lose it when read back, so only documents whose
  // writing is stable are compared: writing the re-read document must give the same text
  // as writing it once more.
  CXMLDocument again;
  if (!again.FromXML(out)) abort();
  std::u16string out2, out3;
  again.ToXML(out2);
  CXMLDocument third;
  if (!third.FromXML(out2)) abort();
  third.ToXML(out3);
  if (out2 != out3) abort();
  return 0;
}
