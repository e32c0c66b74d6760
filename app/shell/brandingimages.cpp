/*
 * Fills the branding image set from paths that CustomTexts resolves; an image whose file fails to
 * load stays empty, and an absent icon element is covered by an opaque copy of the logo.
 */
#include "app/shell/brandingimages.h"

#include "app/shell/customtexts.h"
#include "app/shell/messagebox.h"

void SBrandingImages::Load(const CustomTexts& branding) {
  if (!branding.IsLoaded()) return;
  if (auto path = branding.ImagePath(kLogoImageElement)) logo.load(ToQString(*path));
  if (auto path = branding.ImagePath(kLogoIconElement)) {
    QPixmap icon;
    // If the icon file does not load, logoIcon stays unset and the logo is not used in its place.
    if (icon.load(ToQString(*path))) logoIcon = QIcon(icon);
  } else if (!branding.Has(kLogoIconElement) && !logo.isNull()) {
    // The whole logo counts: no part of it is transparent.
    QImage opaque = logo.toImage().convertToFormat(QImage::Format_RGB32);
    logoIcon = QIcon(QPixmap::fromImage(opaque));
  }
  if (auto path = branding.ImagePath(kViewerImageElement))
    bViewerImageLoaded = viewerImage.load(ToQString(*path));
}
