// The position trackbar of the media view: a slider (0..1000) that also draws the device's
// events as marks and shows, in a tooltip, the clock time under the pointer and the events
// marked there. Which time and which marks is decided without the window
// (app/playback/trackbartimeline.*); this class turns pixels into positions and draws.
#pragma once

#include <QSlider>
#include <QString>

#include <functional>
#include <vector>

class CTrackbar : public QSlider {
  Q_OBJECT

 public:
  struct SMark {
    double dPosition = 0;  // in trackbar positions, between whole ones too
    QString text;          // one line of the tooltip
  };
  // Marks closer to the pointer than this many pixels are named in its tooltip.
  static constexpr int kMarkReachPixels = 4;

  explicit CTrackbar(QWidget* pParent = nullptr);

  void SetMarks(std::vector<SMark> vMarks);
  const std::vector<SMark>& Marks() const { return m_vMarks; }
  // The clock text of a trackbar position (empty: none to show), asked at every hover.
  void SetClockText(std::function<QString(int iPosition)> clockText) { m_clockText = std::move(clockText); }

  // Where the thumb's centre is for `dPosition`, in the trackbar's pixels.
  double PixelOf(double dPosition) const;
  // The position the thumb takes with its centre at pixel column `iX`.
  int PositionAt(int iX) const;
  // The tooltip at `point`: the clock time there, then the marks within reach, one a line.
  QString ToolTipAt(const QPoint& point) const;

 protected:
  bool event(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;

 private:
  // The span the thumb's centre moves along: its first pixel and its length.
  void ThumbSpan(int* piFirst, int* piLength) const;

  std::vector<SMark> m_vMarks;
  std::function<QString(int)> m_clockText;
};
