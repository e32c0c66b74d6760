// Effects / Picture Adjustments: a small modeless window with a slider for each of
// brightness, contrast, gamma and saturation and a Reset button. Every move is applied to
// the video window at once (AdjustmentsChanged); closing it keeps the settings.
// Object names for tests: "Brightness", "Contrast", "Gamma", "Saturation", "Reset".
#pragma once

#include "app/shell/pictureadjust.h"

#include <QDialog>

class QLabel;
class QSlider;

class CPictureAdjustDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CPictureAdjustDialog(QWidget* pParent = nullptr);

  SPictureAdjustments Adjustments() const;
  // Sets the sliders without telling anyone (the view already has these settings).
  void ShowAdjustments(const SPictureAdjustments& adjustments);

 signals:
  void AdjustmentsChanged(const SPictureAdjustments& adjustments);

 private:
  QSlider* AddSlider(const QString& name, const QString& label, int iMin, int iMax, int iRow);
  void UpdateLabels();

  QSlider* m_pBrightness;
  QSlider* m_pContrast;
  QSlider* m_pGamma;
  QSlider* m_pSaturation;
  QLabel* m_pValues[4] = {};
  bool m_bShowing = false;  // ShowAdjustments moves the sliders: no signal then
};
