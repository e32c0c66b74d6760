/*
 * Lays out four labelled sliders, each with a value label, plus Close and Reset in a grid. Every
 * user move of a slider reads all four sliders back and emits AdjustmentsChanged. ShowAdjustments
 * raises m_bShowing while it sets the sliders, so those moves emit nothing. Gamma is kept in
 * hundredths and mapped to and from slider positions on a base-5 logarithmic scale.
 */
#include "app/shell/adjustdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace {
using S = SPictureAdjustments;

// The gamma slider runs -100..100 on a logarithmic scale: 0.20 at the left end, 1.00 in the
// middle, 5.00 at the right end, so that darker and lighter get the same room.
constexpr int kGammaSteps = 100;
// Position p gives round(100 · 5^(p/100)): -100 gives 20, 0 gives 100, 50 gives 224 and 100 gives
// 500.
int GammaFromSlider(int iPosition) {
  return static_cast<int>(std::lround(100.0 * std::pow(5.0, static_cast<double>(iPosition) / kGammaSteps)));
}
// The inverse of GammaFromSlider: 224 gives round(100 · ln 2.24 / ln 5) = 50. ShowAdjustments
// passes it the clamped gamma.
int SliderFromGamma(int iGamma) {
  return static_cast<int>(std::lround(kGammaSteps * std::log(iGamma / 100.0) / std::log(5.0)));
}
}  // namespace

CPictureAdjustDialog::CPictureAdjustDialog(QWidget* pParent) : QDialog(pParent) {
  setWindowTitle(QStringLiteral("Picture Adjustments"));
  // Parented to the dialog, so it becomes layout(), which AddSlider relies on; it must therefore
  // exist before the first AddSlider call.
  auto* pLayout = new QGridLayout(this);
  // The last argument is the grid row and also the m_pValues slot; UpdateLabels expects
  // brightness, contrast, gamma and saturation in rows 0 to 3.
  m_pBrightness = AddSlider(QStringLiteral("Brightness"), QStringLiteral("&Brightness"), S::kMinBrightness,
                            S::kMaxBrightness, 0);
  m_pContrast = AddSlider(QStringLiteral("Contrast"), QStringLiteral("&Contrast"), S::kMinContrast, S::kMaxContrast, 1);
  m_pGamma = AddSlider(QStringLiteral("Gamma"), QStringLiteral("&Gamma"), -kGammaSteps, kGammaSteps, 2);
  m_pSaturation = AddSlider(QStringLiteral("Saturation"), QStringLiteral("&Saturation"), S::kMinSaturation,
                            S::kMaxSaturation, 3);
  auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* pReset = pButtons->addButton(QStringLiteral("&Reset"), QDialogButtonBox::ResetRole);
  pReset->setObjectName(QStringLiteral("Reset"));
  // ShowAdjustments suppresses the per-slider signals, so Reset emits once afterwards with the
  // defaults.
  connect(pReset, &QPushButton::clicked, this, [this] {
    ShowAdjustments(SPictureAdjustments());
    emit AdjustmentsChanged(Adjustments());
  });
  // Close maps to rejected, and close() only hides the window, so the slider settings stay.
  connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::close);
  pLayout->addWidget(pButtons, 4, 0, 1, 3);
  // Sets the defaults and the labels without emitting anything.
  ShowAdjustments(SPictureAdjustments());
}

QSlider* CPictureAdjustDialog::AddSlider(const QString& name, const QString& label, int iMin, int iMax, int iRow) {
  auto* pLayout = static_cast<QGridLayout*>(layout());
  auto* pSlider = new QSlider(Qt::Horizontal, this);
  pSlider->setObjectName(name);
  pSlider->setRange(iMin, iMax);
  pSlider->setMinimumWidth(240);
  auto* pLabel = new QLabel(label, this);
  pLabel->setBuddy(pSlider);
  m_pValues[iRow] = new QLabel(this);
  m_pValues[iRow]->setMinimumWidth(48);
  pLayout->addWidget(pLabel, iRow, 0);
  pLayout->addWidget(pSlider, iRow, 1);
  pLayout->addWidget(m_pValues[iRow], iRow, 2);
  // Labels follow every move, but only a user move is reported.
  connect(pSlider, &QSlider::valueChanged, this, [this] {
    UpdateLabels();
    if (!m_bShowing) emit AdjustmentsChanged(Adjustments());
  });
  return pSlider;
}

SPictureAdjustments CPictureAdjustDialog::Adjustments() const {
  SPictureAdjustments adjustments;
  adjustments.iBrightness = m_pBrightness->value();
  adjustments.iContrast = m_pContrast->value();
  // The emitted gamma is limited to slider steps, e.g. 223 and 225 both come back as 224.
  adjustments.iGamma = GammaFromSlider(m_pGamma->value());
  adjustments.iSaturation = m_pSaturation->value();
  return adjustments;
}

void CPictureAdjustDialog::ShowAdjustments(const SPictureAdjustments& adjustments) {
  m_bShowing = true;
  m_pBrightness->setValue(adjustments.iBrightness);
  m_pContrast->setValue(adjustments.iContrast);
  m_pGamma->setValue(SliderFromGamma(ClampAdjustments(adjustments).iGamma));
  m_pSaturation->setValue(adjustments.iSaturation);
  m_bShowing = false;
  // setValue with an unchanged value emits no valueChanged, so the labels are refreshed once
  // explicitly.
  UpdateLabels();
}

void CPictureAdjustDialog::UpdateLabels() {
  const SPictureAdjustments a = Adjustments();
  m_pValues[0]->setText(QStringLiteral("%1 %").arg(a.iBrightness));
  m_pValues[1]->setText(QString::number(a.iContrast));
  // Hundredths shown as a factor: 224 shows "2.24".
  m_pValues[2]->setText(QString::number(a.iGamma / 100.0, 'f', 2));
  m_pValues[3]->setText(QStringLiteral("%1 %").arg(a.iSaturation));
}
