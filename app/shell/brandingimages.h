// The images the branding document names, loaded at start-up and kept until the main
// window goes: the logo (shown in the About box), the logo icon (the window icon) and the
// viewer image. Files that do not load leave their image empty; nothing is reported.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

class CustomTexts;

struct SBrandingImages {
  QPixmap logo;
  QIcon logoIcon;
  QImage viewerImage;
  bool bViewerImageLoaded = false;

  // Only a loaded branding document names images. Without a "kov:LogoIcon" element the
  // icon is made from the logo, fully opaque.
  void Load(const CustomTexts& branding);
};
