// The rows of the Recordings pane: one per recording of the device, in order of starting
// time, and between two recordings that do not follow each other seamlessly a row that says
// the gap (or the overlap). Verdicts arrive one by one (SetVerdict); a recording whose
// verdict is not known yet says "checking...". The data behind it is the listing of
// app/tools/devicerecordings.h; nothing here reads files.
#pragma once

#include "app/tools/devicerecordings.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

class CRecordingsTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The verdict comes before the less asked-for columns, so that a narrow pane shows it; the
  // end shows its date only when it is not the start's.
  enum EColumn { kStart, kEnd, kLength, kPictures, kSignature, kScrambled, kFile, kColumnCount };
  // Item data beyond the texts: the media path of a recording row (empty for a gap row), and
  // the row's position in the listing (entry or gap) as a number.
  static constexpr int kMediaPathRole = Qt::UserRole;
  static constexpr int kEntryRole = Qt::UserRole + 1;
  static constexpr int kGapRole = Qt::UserRole + 2;

  using QAbstractTableModel::QAbstractTableModel;

  // New rows: the listing (wsOpenMedia: the open recording, whose row is shown in bold).
  void SetListing(const SDeviceRecordingsListing& listing, const std::u16string& wsOpenMedia);
  void Clear();
  // The verdict of entry uiEntry has come in.
  void SetVerdict(size_t uiEntry, const SIntegrityRecord& record);

  const SDeviceRecordings& Recordings() const { return m_recordings; }
  bool HasListing() const { return m_bListed; }
  // Recordings whose verdict is still awaited.
  size_t PendingCount() const;
  // The table row of entry uiEntry or of gap uiGap (-1: none).
  int RowOfEntry(size_t uiEntry) const;
  int RowOfGap(size_t uiGap) const;
  bool IsGapRow(int iRow) const;
  // "Gap of 6.000 s (10:00:04.000 to 10:00:10.000)", "Overlap of 1.000 s (10:00:21.000 to
  // 10:00:22.000)".
  static QString GapText(const SRecordingGap& gap, const SDeviceRecordings& recordings);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct SRow {
    bool bGap = false;
    size_t uiIndex = 0;  // into the entries or the gaps
  };
  QVariant EntryData(const SRecordingListEntry& entry, int iColumn, int iRole) const;

  SDeviceRecordings m_recordings;
  std::vector<SRow> m_rows;
  std::string m_sOpenMedia;
  bool m_bListed = false;
};
