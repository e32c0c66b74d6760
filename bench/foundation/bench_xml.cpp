// Parses a 20 MB XML document with CXMLDocument::LoadFromFile (read, decode, parse) and
// compares the time with "xmllint --noout" on the same file (ratio < 1 is the goal).
//
//   bench_xml [MB]   (default 20)
#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A message-log export: many small elements with attributes, text and entities.
CXMLDocument MakeDocument(size_t targetBytes) {
  CXMLDocument doc;
  doc.SetDeclaration(true);
  CXMLElement root = doc.CreateRootElement(u"kov:LogMessages", KOV_XML_NAMESPACE);
  size_t approx = 0;
  for (int i = 0; approx < targetBytes; ++i) {
    CXMLElement m = root.AddChildElement(u"kov:Message", KOV_XML_NAMESPACE);
    m.SetAttribute(u"kov:Text", u"", u"Error opening file /rec/clip_" + FormatInt(i) +
                                          u".h264: (2) No such file & \"directory\" <caf\u00E9>");
    for (int p = 0; p < 3; ++p) {
      CXMLElement e = m.AddChildElement(u"kov:Parameter", KOV_XML_NAMESPACE);
      e.SetAttribute(u"kov:Name", u"", u"Value" + FormatInt(p));
      e.SetAttribute(u"kov:Value", u"", i * 3 + p);
    }
    m.AddChildElement(u"kov:Time", KOV_XML_NAMESPACE).SetText(FormatDateTime({2026, 12, 7, 9, 5, i % 60}));
    approx += 330;
  }
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? size_t(strtoul(argv[1], nullptr, 10)) : 20;
  char path[] = "/tmp/quillon-bench-xml-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  const std::u16string wpath = UTF8ToWide(path);
  if (!MakeDocument(mb * 1000 * 1000).SaveToFile(wpath)) return 1;
  FILE* f = fopen(path, "rb");
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fclose(f);

  // Best of three for each, after one warm-up read that puts the file in the page cache.
  CXMLDocument warm;
  if (!warm.LoadFromFile(wpath)) return 1;
  double ours = 1e9, peer = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    CXMLDocument doc;
    if (!doc.LoadFromFile(wpath)) return 1;
    ours = std::min(ours, Seconds(start));

    const std::string command = std::string("xmllint --noout ") + path;
    start = std::chrono::steady_clock::now();
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "xmllint failed on the document\n");
      return 1;
    }
    peer = std::min(peer, Seconds(start));
  }
  unlink(path);
  printf("document: %.1f MB\n", double(size) / 1e6);
  printf("CXMLDocument::LoadFromFile: %.3f s\n", ours);
  printf("xmllint --noout:            %.3f s\n", peer);
  printf("ratio (ours / xmllint):     %.2f\n", ours / peer);
  return 0;
}
