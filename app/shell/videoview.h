// The video window: the area the player plug-in draws into. It implements the plug-in's
// window interface (contracts/videowindow.h): the player thread hands it finished pictures,
// which it copies and paints on the window thread, 1:1 from the top left corner, over a
// pure blue background that shows wherever no picture has come yet.
#pragma once

#include "videowindow.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

class CQuillonView : public QWidget, public IVideoWindow {
  Q_OBJECT

 public:
  explicit CQuillonView(QWidget* pParent = nullptr);

  // IVideoWindow, any thread.
  bool GetClientSize(int32_t* piWidth, int32_t* piHeight) override;
  bool DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) override;
  void Invalidate() override;

  // The last picture given (null image when none), for tests and snapshots.
  QImage LastPicture() const;
  // Number of pictures drawn since the view was made.
  int PictureCount() const { return m_iPictures.load(); }

 protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

 private:
  mutable std::mutex m_pictureMutex;
  QImage m_picture;  // top-down RGB copy of the last picture
  std::atomic<int32_t> m_iWidth{0};
  std::atomic<int32_t> m_iHeight{0};
  std::atomic<int> m_iPictures{0};
};
