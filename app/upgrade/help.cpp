/*
 * Carries out the Help actions: opening the website, writing a support mail and saving a
 * diagnostic report. An address comes from the branding value when one is given, else from an
 * environment variable, else from a built-in default. The report is a thread-state dump plus an
 * optional open-recording section, saved in a time-stamped file under the user's data folder and
 * then opened with the desktop handler.
 */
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

// A variable that is unset or set to an empty string gives the default.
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
  // Here an empty branding address counts as none, unlike the website.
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

// Empty when the user's data folder is unknown; there is no all-users fallback.
std::u16string DiagnosticReportFolder() {
  const std::string folder = UserDataFolder();
  if (folder.empty()) return {};
  return UTF8ToWide(folder + "/KOV/AV Player Diagnostics");
}

// No report means no section; an empty report becomes the no-recording line. CR, LF and CR LF each
// become CR LF, so "a\nb\r\nc\r" gives "a\r\nb\r\nc\r\n".
std::string OpenRecordingSection(const std::optional<std::string>& sOpenRecordingReport) {
  if (!sOpenRecordingReport) return {};
  const std::string& body = sOpenRecordingReport->empty() ? std::string(kNoOpenRecordingLine) : *sOpenRecordingReport;
  // A blank line, the heading, then the text with CR LF line ends; the last line is ended too.
  std::string section = std::string("\r\n") + kOpenRecordingHeading + "\r\n";
  section.reserve(section.size() + body.size() + body.size() / 16 + 2);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      section += "\r\n";
    } else if (body[i] == '\n') {
      section += "\r\n";
    } else {
      section += body[i];
    }
  }
  if (section.size() < 2 || section.compare(section.size() - 2, 2, "\r\n") != 0) section += "\r\n";
  return section;
}

bool OnDiagnosticInformation(std::u16string* pwsReportPath, const std::optional<std::string>& sOpenRecordingReport) {
  CExVarsFrame frame("MF::ODI");
  // Room for 64 KiB of thread state; a count of zero or less means there is nothing to write.
  std::unique_ptr<char[]> buffer(new char[kReportBufferBytes]);
  int iReportBytes = WriteThreadsStateReport(buffer.get(), kReportBufferBytes);
  EXV_ATTACH(frame, iReportBytes, evtInt);
  if (iReportBytes <= 0) return false;
  const std::string recordingSection = OpenRecordingSection(sOpenRecordingReport);

  const std::u16string folder = DiagnosticReportFolder();
  if (folder.empty() || !CreateDirectoryPath(folder)) return false;

  const SDateTime now = NowLocalDateTime();
  char name[96];
  std::snprintf(name, sizeof name, "/Information_Report_%04d_%02d_%02d_%02d_%02d_%02d.txt", now.iYear, now.iMonth,
                now.iDay, now.iHour, now.iMinute, now.iSecond);
  const std::u16string path = folder + UTF8ToWide(std::string_view(name));

  CFileAccess file;
  if (!file.Open(path, efomCreateAlways)) return false;
  // The thread report is written first, and the recording section is appended only if that write
  // was complete.
  bool written = file.Write(buffer.get(), uint32_t(iReportBytes)) == uint32_t(iReportBytes);
  if (written && !recordingSection.empty())
    written = file.Write(recordingSection.data(), uint32_t(recordingSection.size())) == uint32_t(recordingSection.size());
  file.Close();
  if (!written) return false;
  // The path is handed back before the file is opened, so the caller has it even when opening
  // fails.
  if (pwsReportPath) *pwsReportPath = path;
  return OpenWithDesktop(path, folder);
}
