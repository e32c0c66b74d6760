// CMainFrame, what it does with the picture on screen beyond playing it: the snapshot the
// video window makes of a zoomed or adjusted view, and the picture adjustments window.
#include "app/shell/adjustdialog.h"
#include "app/shell/mainframe.h"
#include "app/shell/mediaview.h"
#include "app/shell/videoview.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

// The file appears whole or not at all: QSaveFile writes a temporary file beside it and
// renames it at the end. The image format follows the extension, as the player's own
// snapshot does.
bool CMainFrame::SaveViewSnapshot(const QString& path) {
  const QImage snapshot = m_pMediaView->VideoWindow()->SnapshotImage();
  if (snapshot.isNull()) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QImageWriter writer(&file, QFileInfo(path).suffix().toLower().toLatin1());
  if (!writer.write(snapshot)) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

void CMainFrame::OnPictureAdjustments() {
  CQuillonView* pVideo = m_pMediaView->VideoWindow();
  if (!m_pAdjustDialog) {
    m_pAdjustDialog = new CPictureAdjustDialog(this);
    connect(m_pAdjustDialog, &CPictureAdjustDialog::AdjustmentsChanged, pVideo, &CQuillonView::SetAdjustments);
  }
  m_pAdjustDialog->ShowAdjustments(pVideo->Adjustments());
  m_pAdjustDialog->show();
  m_pAdjustDialog->raise();
  m_pAdjustDialog->activateWindow();
}

void CMainFrame::OnResetAdjustments() {
  m_pMediaView->VideoWindow()->SetAdjustments(SPictureAdjustments());
  if (m_pAdjustDialog) m_pAdjustDialog->ShowAdjustments(SPictureAdjustments());
}
