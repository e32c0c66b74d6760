#include "app/recording/indexbuilders.h"

#include "app/recording/connection.h"
#include "app/recording/flvtags.h"
#include "app/recording/h264units.h"
#include "app/recording/progress.h"
#include "foundation/stagevars.h"
#include "foundation/threads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

namespace {

using h264::kStartCode3;
using h264::kStartCode4;

SIndexRecord MakeRecord(int32_t type, uint64_t offset, uint64_t size, uint64_t timestamp) {
  SIndexRecord record;
  record.uiVersion = 1;
  record.iType = type;
  record.uiOffset = offset;
  record.uiSize = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  record.uiTimestamp = timestamp;
  return record;
}

// Hands the bytes a scan has taken from the file to the progress and answers whether the
// scan is to stop; asked once per unit, frame or tag.
class CScanProgress {
 public:
  CScanProgress(const CBufferedConnectionReader& reader, SProgress* pProgress)
      : m_reader(reader), m_pProgress(pProgress), m_uiReported(reader.GetTotalRead()) {}
  bool Stop() {
    if (m_pProgress == nullptr) return false;
    const uint64_t total = m_reader.GetTotalRead();
    if (total != m_uiReported) {
      m_pProgress->Add(static_cast<int64_t>(total - m_uiReported));
      m_uiReported = total;
    }
    return m_pProgress->Cancelled();
  }

 private:
  const CBufferedConnectionReader& m_reader;
  SProgress* m_pProgress;
  uint64_t m_uiReported;
};

}  // namespace

void ScanMediaFile(CFileAccess& media, const std::string& sKey,
                   const std::function<void(CBufferedConnectionReader&)>& scan) {
  media.SetPosition(0);
  auto* connection = new AutoDeleteThreadObjectImpl<CFileConnection>();
  connection->AddRef();
  connection->AttachFile(&media);
  connection->SetKey(sKey);
  {
    CBufferedConnectionReader reader(connection);
    scan(reader);
  }
  connection->Release();
}

namespace {

// The index is written under a temporary name and takes its own name only when the scan
// has run to its end: a cancelled or failed build leaves nothing behind (a partial index
// would be taken for the whole recording at the next open).
template <class Scan>
bool BuildIndexFile(CFileAccess& media, const std::u16string& wsIndexPath, const std::string& sKey,
                    SProgress* pProgress, EIndexWrite eWrite, Scan&& scan) {
  std::optional<CPendingFile> pending;
  if (eWrite == EIndexWrite::ViaTemporaryName) pending.emplace(wsIndexPath);
  CFileAccess index;
  if (!index.Open(pending ? pending->TemporaryPath() : wsIndexPath, efomCreateAlways, false)) return false;
  ProgressExpect(pProgress, static_cast<int64_t>(media.GetSize()));
  bool completed = false;
  {
    CIndexFileSink sink(index);
    if (sink.WriteHeader(1))
      ScanMediaFile(media, sKey, [&](CBufferedConnectionReader& reader) { completed = scan(reader, sink); });
    // A record that could not be written (a full disk) makes the index partial.
    completed = sink.Flush() && !sink.Failed() && completed;
  }
  index.Close();
  return completed && (!pending || pending->Commit());
}

// The stream header a scan finds in the (unscrambled) media; false when there is none.
template <class Scan>
bool ScanForStreamHeader(CFileAccess& media, const std::string& sKey, Scan&& scan, std::string& bytes) {
  bytes.clear();
  bool found = false;
  ScanMediaFile(media, sKey, [&](CBufferedConnectionReader& reader) { found = scan(reader, bytes); });
  return found && !bytes.empty();
}

// The header file is created only once a header was found, under a temporary name renamed
// when written: no empty or partial ".header" is ever left beside the media.
template <class Scan>
bool BuildHeaderFile(CFileAccess& media, const std::u16string& wsHeaderPath, const std::string& sKey, Scan&& scan) {
  std::string bytes;
  return ScanForStreamHeader(media, sKey, scan, bytes) &&
         ReplaceFileContent(wsHeaderPath, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

namespace {

// Turns the units of an H.264 walk into index records: one record from each four-byte start
// code to the next, time-stamped with the picture it starts, precedes or continues.
class CH264RecordAssembler {
 public:
  CH264RecordAssembler(IIndexRecordSink& sink, int32_t iFrameRate) : m_sink(sink), m_iFrameRate(iFrameRate) {}

  // One whole unit of the walk; false when the sink took no more records.
  bool Unit(const h264::CUnitWalker::SUnit& unit) {
    if (unit.bFourByteStartCode && unit.uiStartCodeOffset > m_uiRecordOffset && !CloseRecord(unit.uiStartCodeOffset))
      return false;
    const h264::SUnitInfo info = m_finder.Unit(unit.pHead, unit.uiHeadSize);
    if (info.bStartsPicture) {
      if (!m_bHasStart) m_uiRecordPicture = m_uiPictures;
      m_bHasStart = true;
      ++m_uiPictures;
    }
    m_bHasSlice = m_bHasSlice || info.bSlice;
    return true;
  }

  // The end of the data: the last record, the records still waiting for their picture, and
  // the end record with the time after the last picture.
  void Finish(uint64_t end) {
    if (!m_bFailed && end > m_uiRecordOffset) CloseRecord(end);
    if (!m_bFailed) Flush(m_uiPictures);
    // Written after a failed write too: the scan's end is where the records stopped.
    m_sink.WriteRecord(MakeRecord(irtEnd, m_bFailed ? m_uiRecordOffset : end, 0, m_uiPictures * Period()));
  }
  bool Failed() const { return m_bFailed; }

 private:
  bool CloseRecord(uint64_t end) {
    SIndexRecord record = MakeRecord(irtVideo, m_uiRecordOffset, end - m_uiRecordOffset, 0);
    m_uiRecordOffset = end;
    const bool hasStart = m_bHasStart, hasSlice = m_bHasSlice;
    m_bHasStart = m_bHasSlice = false;
    if (hasStart) {
      // Several picture starts in one record: the first one's time; the count moved on by all.
      record.uiTimestamp = m_uiRecordPicture * Period();
      return Flush(m_uiRecordPicture) && Write(record);
    }
    if (hasSlice && m_uiPictures > 0) {
      // A further slice (or second field) of the current picture, and what led up to it.
      record.uiTimestamp = (m_uiPictures - 1) * Period();
      return Flush(m_uiPictures - 1) && Write(record);
    }
    // Parameter sets, SEI, delimiters: their picture is known once the next slice comes.
    m_vPending.push_back(record);
    return m_vPending.size() < kMaxPending || Flush(m_uiPictures);
  }

  // The period is fixed when the first time stamp is given, once the first picture's
  // parameter sets are known: the description's whole frame rate, or the stream's own timing
  // when it rounds to that rate (12.5 fps described as 12 or 13) or the description has none.
  uint64_t Period() {
    if (m_bPeriodFixed) return m_uiPeriod;
    m_bPeriodFixed = true;
    m_uiPeriod = H264FramePeriod(m_iFrameRate);
    const h264::SSequenceParameterSet* sps = m_finder.ActiveSps();
    const uint64_t timing = sps ? h264::TimingFramePeriod(*sps) : 0;
    if (timing > 0) {
      const double rate = 1e6 / static_cast<double>(timing);
      if (m_iFrameRate <= 0 || std::abs(rate - m_iFrameRate) < 1.0) m_uiPeriod = timing;
    }
    return m_uiPeriod;
  }

  bool Flush(uint64_t picture) {
    for (SIndexRecord& record : m_vPending) {
      record.uiTimestamp = picture * Period();
      if (!Write(record)) break;
    }
    m_vPending.clear();
    return !m_bFailed;
  }

  bool Write(const SIndexRecord& record) {
    if (!m_bFailed && !m_sink.WriteRecord(record)) m_bFailed = true;
    return !m_bFailed;
  }

  // Records without a slice held back at most; a stream of nothing else (damage) still
  // moves on.
  static constexpr size_t kMaxPending = 4096;
  IIndexRecordSink& m_sink;
  const int32_t m_iFrameRate;
  uint64_t m_uiPeriod = 0;
  bool m_bPeriodFixed = false;
  h264::CPictureFinder m_finder;
  std::vector<SIndexRecord> m_vPending;
  uint64_t m_uiRecordOffset = 0;
  uint64_t m_uiPictures = 0;
  uint64_t m_uiRecordPicture = 0;
  bool m_bHasStart = false;
  bool m_bHasSlice = false;
  bool m_bFailed = false;
};

}  // namespace

uint64_t H264FramePeriod(int32_t iFrameRate) {
  return iFrameRate > 0 ? 1000000u / static_cast<uint32_t>(iFrameRate) : 0;
}

bool ScanH264Frames(CBufferedConnectionReader& reader, int32_t iFrameRate, IIndexRecordSink& sink,
                    SProgress* pProgress) {
  CExVarsFrame frame("MI::BH264");
  CScanProgress progress(reader, pProgress);
  CH264RecordAssembler records(sink, iFrameRate);
  h264::CUnitWalker walker;
  auto onUnit = [&](const h264::CUnitWalker::SUnit& unit) { return records.Unit(unit); };
  for (;;) {
    if (progress.Stop()) return false;
    // The buffer's unread bytes, refilled when it is empty; walked in place.
    const uint8_t* bytes = reader.PeekWhole(std::max<int32_t>(reader.Unread(), 1));
    if (bytes == nullptr) break;
    const int32_t n = reader.Unread();
    const bool more = walker.Feed(bytes, static_cast<size_t>(n), onUnit);
    reader.Skip(n, false);
    if (!more) break;
  }
  if (!records.Failed()) walker.Finish(onUnit);
  records.Finish(walker.Position());
  progress.Stop();
  return true;
}

size_t WholeFlvTagsLength(const uint8_t* pData, size_t n) {
  size_t pos = 0;
  while (pos + flv::kTagHeaderSize <= n && flv::PlausibleTagHeader(pData + pos)) {
    const uint64_t end = pos + flv::TagTotalSize(pData + pos);
    if (end > n) return n;  // a tag that runs on past the frame: not ours to judge
    pos = static_cast<size_t>(end);
  }
  return pos == 0 ? n : pos;
}

namespace {

// Whether the tag at the read position can be trusted: its header is plausible, and the
// bytes after it (when the reader's buffer can hold the whole tag) are the end of the data or
// another plausible header. A damaged size field sends the scan into the middle of the data;
// this check notices before the scan follows it.
bool TrustedFlvTag(CBufferedConnectionReader& reader) {
  const uint8_t* header = reader.PeekWhole(11);
  if (header == nullptr || !flv::PlausibleTagHeader(header)) return false;
  const int64_t tagAndNext = int64_t(flv::TagTotalSize(header) + flv::kTagHeaderSize);
  if (tagAndNext >= reader.GetBufferSize() - 1) return true;  // too large to look past
  if (const uint8_t* tag = reader.PeekWhole(static_cast<int32_t>(tagAndNext)))
    return flv::PlausibleTagHeader(tag + tagAndNext - flv::kTagHeaderSize);
  // Fewer bytes are left: the last tag (whole, or cut short by the end of the file).
  return true;
}

}  // namespace

bool ScanFlvTags(CBufferedConnectionReader& reader, IIndexRecordSink& sink, SProgress* pProgress) {
  CExVarsFrame frame("MI::BFLV");
  CScanProgress progress(reader, pProgress);
  uint64_t position = static_cast<uint64_t>(reader.Skip(13, true));
  uint64_t lastMilliseconds = 0;
  bool indexing = false;
  uint8_t header[11];
  uint8_t data[2];
  for (;;) {
    // Damaged bytes (overwritten, or a tag cut out) are passed over one at a time until a
    // tag the scan can trust begins; they belong to the frame of the record before them.
    // Without this a single broken tag header would end the index, and nothing after it
    // could be played.
    while (reader.PeekWhole(11) != nullptr && !TrustedFlvTag(reader)) {
      if (reader.Skip(1, true) != 1) break;
      ++position;
      if ((position & 0xFFFF) == 0 && progress.Stop()) return false;
    }
    if (progress.Stop()) return false;
    if (reader.Read(header, 11, true) != 11) break;
    const uint32_t dataSize = flv::TagDataSize(header);
    const uint32_t milliseconds = flv::TagTimestamp(header);
    if (reader.Read(data, 2, true) != 2) break;
    lastMilliseconds = milliseconds;
    indexing = indexing || data[1] != 0;
    reader.Skip(int64_t{dataSize} + 2, true);
    if (indexing) {
      const int32_t tagType = flv::TagType(header);
      int32_t type = tagType == flv::kAudioTag ? irtAudio : tagType == flv::kVideoTag ? irtVideo : irtOther;
      // An H.264 tag that carries no picture (a repeated sequence header, the end-of-sequence
      // tag muxers write last) is fed like any tag but is no video record: people count the
      // video records as pictures, and the end of sequence made the last picture seem one
      // short of the end.
      if (type == irtVideo && (data[0] & 0x0F) == 7 && data[1] != 1) type = irtOther;
      if (!sink.WriteRecord(MakeRecord(type, position, uint64_t{dataSize} + 15, uint64_t{milliseconds} * 1000))) {
        break;
      }
    }
    position += uint64_t{dataSize} + 15;
  }
  sink.WriteRecord(MakeRecord(irtEnd, position, 0, lastMilliseconds * 1000));
  progress.Stop();
  return true;
}

bool ScanAdtsFrames(CBufferedConnectionReader& reader, IIndexRecordSink& sink, SProgress* pProgress) {
  CExVarsFrame frame("MI::BAAC");
  CScanProgress progress(reader, pProgress);
  static const uint32_t kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                            16000, 12000, 11025, 8000,  0,     0,     0,     0};
  uint64_t position = 0, timestamp = 0, period = 0;
  uint8_t header[7];
  while (reader.Read(header, 7, true) == 7) {
    if (progress.Stop()) return false;
    const uint32_t rate = kSampleRates[(header[2] >> 2) & 0x0F];
    const uint32_t frameLength = ((uint32_t{header[3]} & 0x03) << 11) | (uint32_t{header[4]} << 3) | (header[5] >> 5);
    if (period == 0 && rate != 0) period = 1024000000u / rate;
    // A frame shorter than its own header is damage: the positions would no longer follow
    // the data, so the scan ends here.
    if (frameLength < 7) break;
    if (!sink.WriteRecord(MakeRecord(irtAudio, position, frameLength, timestamp))) break;
    reader.Skip(int64_t{frameLength} - 7, true);
    position += frameLength;
    timestamp += period;
  }
  sink.WriteRecord(MakeRecord(irtEnd, position, 0, timestamp));
  progress.Stop();
  return true;
}

bool BuildH264FrameIndex(CFileAccess& media, const std::u16string& wsIndexPath, int32_t iFrameRate,
                         const std::string& sKey, SProgress* pProgress, EIndexWrite eWrite) {
  return BuildIndexFile(media, wsIndexPath, sKey, pProgress, eWrite,
                        [&](CBufferedConnectionReader& reader, IIndexRecordSink& sink) {
                          return ScanH264Frames(reader, iFrameRate, sink, pProgress);
                        });
}

bool BuildFlvFrameIndex(CFileAccess& media, const std::u16string& wsIndexPath, const std::string& sKey,
                        SProgress* pProgress, EIndexWrite eWrite) {
  return BuildIndexFile(media, wsIndexPath, sKey, pProgress, eWrite,
                        [&](CBufferedConnectionReader& reader, IIndexRecordSink& sink) {
                          return ScanFlvTags(reader, sink, pProgress);
                        });
}

bool BuildAacFrameIndex(CFileAccess& media, const std::u16string& wsIndexPath, const std::string& sKey,
                        SProgress* pProgress, EIndexWrite eWrite) {
  return BuildIndexFile(media, wsIndexPath, sKey, pProgress, eWrite,
                        [&](CBufferedConnectionReader& reader, IIndexRecordSink& sink) {
                          return ScanAdtsFrames(reader, sink, pProgress);
                        });
}

namespace {

// Copies one NAL unit (the reader stands on its header byte) up to the next start code of
// either form. False when no start code follows within kMaxParameterSetSize bytes.
bool CopyParameterSet(CBufferedConnectionReader& reader, std::string& sHeader) {
  uint8_t unit[kMaxParameterSetSize + 4];
  int32_t copied = 0;
  // One byte more than the limit: a four-byte start code leaves its first zero behind.
  int32_t result = reader.ReadBytesUntilToken(unit, kMaxParameterSetSize + 1, kStartCode3, 3, &copied);
  if (result != ebrFound) return false;
  if (copied > 0 && unit[copied - 1] == 0) --copied;  // that zero began 00 00 00 01
  if (copied == 0 || copied > kMaxParameterSetSize) return false;
  sHeader.append(reinterpret_cast<const char*>(kStartCode4), 4);
  sHeader.append(reinterpret_cast<const char*>(unit), static_cast<size_t>(copied));
  return true;
}

}  // namespace

bool ScanH264StreamHeader(CBufferedConnectionReader& reader, std::string& sHeader) {
  CExVarsFrame frame("MI::BH264H");
  sHeader.clear();
  int64_t skipped = 0;
  uint8_t nalHeader = 0;
  // The first sequence parameter set behind a four-byte start code.
  for (;;) {
    if (reader.ReadUntilToken(kStartCode4, 4, &skipped) != ebrFound) return false;
    reader.Skip(4, true);
    if (reader.Peek(&nalHeader, 1) != 1) return false;
    if (h264::NalType(nalHeader) == h264::entSequenceParameterSet) break;
  }
  if (!CopyParameterSet(reader, sHeader)) {
    sHeader.clear();
    return false;
  }
  // The picture parameter set that follows it (units of either start code form). A coded
  // slice or another sequence parameter set first means there is none to take.
  for (int units = 0; units < 64; ++units) {
    if (reader.ReadUntilToken(kStartCode3, 3, &skipped) != ebrFound) break;
    reader.Skip(3, true);
    if (reader.Peek(&nalHeader, 1) != 1) break;
    const int type = h264::NalType(nalHeader);
    if (type == h264::entPictureParameterSet) {
      CopyParameterSet(reader, sHeader);
      break;
    }
    if (type == h264::entSequenceParameterSet || (type >= h264::entSlice && type <= h264::entIdrSlice)) break;
  }
  return true;
}

bool ScanFlvStreamHeader(CBufferedConnectionReader& reader, std::string& sHeader) {
  CExVarsFrame frame("MI::BFLVH");
  sHeader.assign(13, '\0');
  if (reader.Read(sHeader.data(), 13, true) != 13) {
    sHeader.clear();
    return false;
  }
  uint8_t header[11];
  std::string tag;
  while (reader.Read(header, 11, true) == 11) {
    const uint32_t dataSize = flv::TagDataSize(header);
    tag.resize(dataSize + 4);
    if (reader.Read(tag.data(), static_cast<int32_t>(tag.size()), true) != static_cast<int32_t>(tag.size())) break;
    if (dataSize < 2 || tag[1] != 0) break;  // the first media tag
    sHeader.append(reinterpret_cast<const char*>(header), 11);
    sHeader.append(tag);
  }
  return true;
}

bool BuildH264StreamHeader(CFileAccess& media, const std::u16string& wsHeaderPath, const std::string& sKey) {
  return BuildHeaderFile(media, wsHeaderPath, sKey, ScanH264StreamHeader);
}

bool BuildFlvStreamHeader(CFileAccess& media, const std::u16string& wsHeaderPath, const std::string& sKey) {
  return BuildHeaderFile(media, wsHeaderPath, sKey, ScanFlvStreamHeader);
}

bool ReadStreamHeader(CFileAccess& media, const std::string& sMediaType, const std::string& sKey, std::string& sHeader) {
  sHeader.clear();
  if (sMediaType == "h264") return ScanForStreamHeader(media, sKey, ScanH264StreamHeader, sHeader);
  if (sMediaType == "flv") return ScanForStreamHeader(media, sKey, ScanFlvStreamHeader, sHeader);
  return false;
}
