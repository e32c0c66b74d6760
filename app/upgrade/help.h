// The Help menu commands that hand work to the desktop: the maker's web site, a support
// e-mail, and a diagnostic report of every thread of the program. The shell calls them from
// its menu on the window thread; none of them shows a message box, failures end the command
// quietly.
#pragma once

#include <optional>
#include <string>

// Menu command numbers.
inline constexpr int ID_HELP_WEBSITE = 32794;
inline constexpr int ID_HELP_EMAIL_SUPPORT = 32796;
inline constexpr int ID_HELP_DIAGNOSTIC_INFORMATION = 32798;

// Used when no branding document supplies an address ($QUILLON_WEBSITE_URL and
// $QUILLON_SUPPORT_EMAIL replace them).
inline constexpr const char16_t* kDefaultWebsiteURL = u"https://www.kov.example/";
inline constexpr const char16_t* kDefaultSupportEmail = u"support@kov.example";

// The address the Website command opens, from the branding "kov:WebsiteURL" text
// (nullopt when there is no such element): empty text gives an empty result (nothing to
// open); a text that does not begin with "http://" or "https://" gets "http://" in front.
std::u16string WebsiteAddress(const std::optional<std::u16string>& wsBrandingURL);
// "mailto:" + the branding "kov:SupportEmailAddress" text, or the default address when the
// element is absent or empty.
std::u16string SupportMailLink(const std::optional<std::u16string>& wsBrandingAddress);

// Help -> Website. True when the desktop was asked to open an address.
bool OnWebsite(const std::optional<std::u16string>& wsBrandingURL);
// Help -> Email Support.
bool OnEmailSupport(const std::optional<std::u16string>& wsBrandingAddress);

// Help -> Diagnostic Information: writes the state report of all threads to
// "<application data>/KOV/AV Player Diagnostics/Information_Report_YYYY_MM_DD_HH_MM_SS.txt"
// (local time; a report of the same second replaces it) and asks the desktop to open it.
// True when the file was written and handed on; its path goes to *pwsReportPath.
//
// sOpenRecordingReport is the damage report of the recording open in the player (UTF-8
// text, made by the caller, which knows the recording): it follows the threads' report
// under the heading kOpenRecordingHeading, with its line ends made CR LF like the rest of
// the file. An empty text stands for "no recording is open" and writes
// kNoOpenRecordingLine there instead; nullopt (a caller without the recording tools)
// writes the threads' report alone.
inline constexpr const char* kOpenRecordingHeading = "Open Recording";
inline constexpr const char* kNoOpenRecordingLine = "No recording is open.";
bool OnDiagnosticInformation(std::u16string* pwsReportPath = nullptr,
                             const std::optional<std::string>& sOpenRecordingReport = std::nullopt);
// The text OnDiagnosticInformation puts after the threads' report (empty for nullopt).
std::string OpenRecordingSection(const std::optional<std::string>& sOpenRecordingReport);
// The folder the reports go to (not created here); empty when no application-data folder
// is known.
std::u16string DiagnosticReportFolder();
