/*
 * Turns a device listing into the Recordings table. SetListing copies the entries and gaps and
 * builds a flat row list in which each gap row follows the entry it comes after. SetVerdict
 * updates one entry in place and repaints its row, and data and EntryData turn each row into
 * texts, colours and role values. Rows refer to entries and gaps by index, so m_rows is rebuilt
 * inside a model reset whenever m_recordings is replaced, as SetListing and Clear do.
 */
#include "app/shell/recordingstablemodel.h"

#include "foundation/textutil.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QFont>

namespace {

QString Q(const std::string& sText) { return QString::fromStdString(sText); }

// "YYYY/MM/DD" of "YYYY/MM/DD hh:mm:ss.mmm".
constexpr size_t kDateLength = 10;

// The clock part of "YYYY/MM/DD hh:mm:ss.mmm".
QString ClockOf(const std::string& sDateTime) {
  // With no space the whole text is taken as the clock, so a bare "hh:mm:ss.mmm" passes through
  // unchanged.
  const size_t space = sDateTime.find(' ');
  return Q(space == std::string::npos ? sDateTime : sDateTime.substr(space + 1));
}

}  // namespace

void CRecordingsTableModel::SetListing(const SDeviceRecordingsListing& listing, const std::u16string& wsOpenMedia) {
  beginResetModel();
  m_recordings = listing.device;
  // Kept in UTF-8 so that EntryData can compare it directly with each entry's sMediaPath when
  // choosing the bold font.
  m_sOpenMedia = WideToUTF8(wsOpenMedia);
  m_bListed = true;
  m_rows.clear();
  // One cursor walks the gaps in order, so vGaps must be sorted by uiBefore. With three entries
  // and gaps after entries 0 and 1, the rows are entry 0, gap 0, entry 1, gap 1, entry 2.
  size_t gap = 0;
  for (size_t i = 0; i < m_recordings.vEntries.size(); ++i) {
    m_rows.push_back({false, i});
    if (gap < m_recordings.vGaps.size() && m_recordings.vGaps[gap].uiBefore == i) m_rows.push_back({true, gap++});
  }
  endResetModel();
}

void CRecordingsTableModel::Clear() {
  beginResetModel();
  m_recordings = SDeviceRecordings();
  m_rows.clear();
  m_bListed = false;
  endResetModel();
}

void CRecordingsTableModel::SetVerdict(size_t uiEntry, const SIntegrityRecord& record) {
  // An index past the entries, for example after Clear has left none, is ignored.
  if (uiEntry >= m_recordings.vEntries.size()) return;
  SRecordingListEntry& entry = m_recordings.vEntries[uiEntry];
  if (entry.integrity.sMediaPath != record.sMediaPath) return;  // from a listing of before
  entry.integrity = record;
  // Every entry has a row, so RowOfEntry finds one here; it is a linear search over the rows. All
  // columns are repainted because the signature's text, colour and tooltip all change.
  const int row = RowOfEntry(uiEntry);
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

size_t CRecordingsTableModel::PendingCount() const {
  size_t pending = 0;
  // Same test as the signature column's "checking..." text: an empty verdict means still awaited.
  for (const SRecordingListEntry& entry : m_recordings.vEntries) pending += entry.integrity.sVerdict.empty() ? 1 : 0;
  return pending;
}

int CRecordingsTableModel::RowOfEntry(size_t uiEntry) const {
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (!m_rows[r].bGap && m_rows[r].uiIndex == uiEntry) return int(r);
  return -1;
}

int CRecordingsTableModel::RowOfGap(size_t uiGap) const {
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (m_rows[r].bGap && m_rows[r].uiIndex == uiGap) return int(r);
  return -1;
}

// Negative or past-the-end rows count as not gaps rather than being read out of range.
bool CRecordingsTableModel::IsGapRow(int iRow) const {
  return iRow >= 0 && size_t(iRow) < m_rows.size() && m_rows[size_t(iRow)].bGap;
}

QString CRecordingsTableModel::GapText(const SRecordingGap& gap, const SDeviceRecordings& recordings) {
  // Precondition: uiBefore + 1 must be an entry, that is, the gap lies between two listed
  // recordings.
  const SRecordingListEntry& before = recordings.vEntries[gap.uiBefore];
  const SRecordingListEntry& after = recordings.vEntries[gap.uiBefore + 1];
  // A gap runs from one recording's end to the next one's start, an overlap the other way.
  if (gap.iGapMs > 0)
    return QStringLiteral("Gap of %1 (%2 to %3)")
        .arg(Q(DurationText(gap.iGapMs)), ClockOf(before.sEnd), ClockOf(after.sStart));
  // iGapMs is zero or below here and is negated so the length reads positive: -1000 gives a length
  // of 1000 ms. The times then run from the later recording's start to the earlier one's end.
  return QStringLiteral("Overlap of %1 (%2 to %3)")
      .arg(Q(DurationText(-gap.iGapMs)), ClockOf(after.sStart), ClockOf(before.sEnd));
}

int CRecordingsTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent asks for a child level, which has no rows.
  return parent.isValid() ? 0 : int(m_rows.size());
}

int CRecordingsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant CRecordingsTableModel::data(const QModelIndex& index, int role) const {
  // An invalid index or a row past the end gives an empty value for every role.
  if (!index.isValid() || size_t(index.row()) >= m_rows.size()) return {};
  const SRow& row = m_rows[size_t(index.row())];
  if (!row.bGap) {
    // A recording row answers kEntryRole in any column, and a gap row answers kGapRole instead, so
    // a view can tell the two kinds apart by which role is set.
    if (role == kEntryRole) return qulonglong(row.uiIndex);
    return EntryData(m_recordings.vEntries[row.uiIndex], index.column(), role);
  }
  const SRecordingGap& gap = m_recordings.vGaps[row.uiIndex];
  switch (role) {
    // The gap text goes in the first column only; the other columns stay empty but share the gap's
    // colours.
    case Qt::DisplayRole: return index.column() == 0 ? GapText(gap, m_recordings) : QVariant();
    case Qt::ForegroundRole: return QBrush(gap.iGapMs > 0 ? QColor(0x30, 0x30, 0x80) : QColor(0xA0, 0x40, 0x00));
    case Qt::BackgroundRole: return QBrush(QColor(0xF0, 0xF0, 0xF0));
    case kGapRole: return qulonglong(row.uiIndex);
    default: return {};
  }
}

QVariant CRecordingsTableModel::EntryData(const SRecordingListEntry& entry, int iColumn, int iRole) const {
  const SIntegrityRecord& integrity = entry.integrity;
  switch (iRole) {
    case kMediaPathRole: return Q(integrity.sMediaPath);
    case Qt::FontRole: {
      if (integrity.sMediaPath != m_sOpenMedia) return {};
      QFont font;
      font.setBold(true);
      return font;
    }
    case Qt::ForegroundRole:
      // Red only once a verdict has come in and is not accepted; a recording still being checked
      // keeps the default colour.
      if (iColumn == kSignature && !integrity.sVerdict.empty() && !integrity.Accepted()) return QBrush(QColor(0xB0, 0x00, 0x00));
      return {};
    case Qt::ToolTipRole:
      if (iColumn == kSignature) return Q(integrity.sVerdictMessage);
      if (iColumn == kEnd) return Q(entry.sEnd);
      return Q(integrity.sMediaPath);
    case Qt::TextAlignmentRole:
      if (iColumn == kLength || iColumn == kPictures) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    // Display text falls through to the column switch below; every other role has already
    // returned.
    case Qt::DisplayRole: break;
    default: return {};
  }
  const QString unknown = QStringLiteral("?");
  switch (iColumn) {
    case kStart: return entry.sStart.empty() ? unknown : Q(entry.sStart);
    case kEnd:
      if (entry.sEnd.empty()) return unknown;
      // The first ten characters are the date. When the end's date equals the start's, only the
      // clock is shown. An empty start never matches, so the full end is shown.
      return entry.sEnd.compare(0, kDateLength, entry.sStart, 0, kDateLength) == 0 ? ClockOf(entry.sEnd) : Q(entry.sEnd);
    // Length is held in microseconds and shown from milliseconds: 2,500,000 µs becomes 2500 ms.
    case kLength: return entry.bLengthKnown ? Q(DurationText(int64_t(entry.uiLengthUs / 1000))) : unknown;
    case kPictures: return entry.iPictureCount < 0 ? unknown : QString::number(entry.iPictureCount);
    case kScrambled: return integrity.bScrambled ? QStringLiteral("yes") : QStringLiteral("no");
    case kSignature: return integrity.sVerdict.empty() ? QStringLiteral("checking...") : Q(integrity.sVerdict);
    // Only the file name is shown; the tooltip of this column carries the full path.
    case kFile: return QFileInfo(Q(integrity.sMediaPath)).fileName();
    default: return {};
  }
}

QVariant CRecordingsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Order must follow EColumn, since the section number indexes this array directly.
  static const char* const kTitles[kColumnCount] = {"Start", "End", "Length", "Pictures", "Signature", "Scrambled",
                                                    "File"};
  return section >= 0 && section < kColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}
