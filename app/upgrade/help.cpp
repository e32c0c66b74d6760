#include "app/upgrade/help.h"

#include "app/upgrade/desktop.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "platform/paths.h"
#include "statereport/corvane.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kReportBufferBytes = 65536;

std::u16string FromEnvironment(const char* pszName, const char16_t* pwsDefault) {
  const char* value = std::getenv(pszName);
  if (value && value[0]) return UTF8ToWide(std::string_view(value));
  return pwsDefault;
}

bool StartsWith(const std::u16string& wsText, std::u16string_view wsPrefix) {
  return wsText.size() >= wsPrefix.size() && std::u16string_view(wsText).substr(0, wsPrefix.size()) == wsPrefix;
}

}  // namespace

std::u16string WebsiteAddress(const std::optional<std::u16string>& wsBrandingURL) {
  if (!wsBrandingURL) return FromEnvironment("QUILLON_WEBSITE_URL", kDefaultWebsiteURL);
  const std::u16string& text = *wsBrandingURL;
  if (text.empty()) return {};
  // A secure address is kept as it is: "http://" in front of "https://..." would name a
  // host called "https".
  if (StartsWith(text, u"http://") || StartsWith(text, u"https://")) return text;
  return u"http://" + text;
}

std::u16string SupportMailLink(const std::optional<std::u16string>& wsBrandingAddress) {
  if (!wsBrandingAddress || wsBrandingAddress->empty())
    return u"mailto:" + FromEnvironment("QUILLON_SUPPORT_EMAIL", kDefaultSupportEmail);
  return u"mailto:" + *wsBrandingAddress;
}

bool OnWebsite(const std::optional<std::u16string>& wsBrandingURL) {
  CExVarsFrame frame("MF::OnWebs");
  const std::u16string address = WebsiteAddress(wsBrandingURL);
  if (address.empty()) return false;
  return OpenWithDesktop(address);
}

bool OnEmailSupport(const std::optional<std::u16string>& wsBrandingAddress) {
  CExVarsFrame frame("MF::OnEmSup");
  return OpenWithDesktop(SupportMailLink(wsBrandingAddress));
}

std::u16string DiagnosticReportFolder() {
  const std::string folder = UserDataFolder();
  if (folder.empty()) return {};
  return UTF8ToWide(folder + "/KOV/AV Player Diagnostics");
}

bool OnDiagnosticInformation(std::u16string* pwsReportPath) {
  CExVarsFrame frame("MF::ODI");
  std::unique_ptr<char[]> buffer(new char[kReportBufferBytes]);
  int iReportBytes = WriteThreadsStateReport(buffer.get(), kReportBufferBytes);
  EXV_ATTACH(frame, iReportBytes, evtInt);
  if (iReportBytes <= 0) return false;

  const std::u16string folder = DiagnosticReportFolder();
  if (folder.empty() || !CreateDirectoryPath(folder)) return false;

  const SDateTime now = NowLocalDateTime();
  char name[96];
  std::snprintf(name, sizeof name, "/Information_Report_%04d_%02d_%02d_%02d_%02d_%02d.txt", now.iYear, now.iMonth,
                now.iDay, now.iHour, now.iMinute, now.iSecond);
  const std::u16string path = folder + UTF8ToWide(std::string_view(name));

  CFileAccess file;
  if (!file.Open(path, efomCreateAlways)) return false;
  const bool written = file.Write(buffer.get(), uint32_t(iReportBytes)) == uint32_t(iReportBytes);
  file.Close();
  if (!written) return false;
  if (pwsReportPath) *pwsReportPath = path;
  return OpenWithDesktop(path, folder);
}
