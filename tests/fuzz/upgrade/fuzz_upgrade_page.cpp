// The page walk of the upgrade over arbitrary bytes: the same page is read as a root page
// (version links), a version folder page (application link) and an application page
// (installer link). Whatever is accepted must satisfy what the walk relies on.
#include "app/upgrade/upgradepage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(pData), size);

  for (const SUpgradeVersionLink& link : FindVersionLinks(page)) {
    if (link.sText.find('/') != std::string::npos) std::abort();
    const std::string folder = VersionFolderName(link.dwVersion);
    // The folder name is made of the numbers only.
    if (folder.compare(0, 4, "KOV_") != 0 || folder.back() != '/') std::abort();
    for (char c : folder.substr(4, folder.size() - 5))
      if (!(c == '_' || (c >= '0' && c <= '9'))) std::abort();
    if (link.dwVersion != 0 && ParseVersionText(folder.substr(4, folder.size() - 5)) != link.dwVersion) std::abort();
  }

  (void)PageHasApplicationFolder(page, "Quillon");
  std::string name;
  if (FindInstallerLink(page, "Setup_", name) == EInstallerLink::Found) {
    if (!IsPlainFileName(name) || name.compare(0, 6, "Setup_") != 0 || name.size() > 255) std::abort();
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) std::abort();
  }
  return 0;
}
