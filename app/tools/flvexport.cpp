#include "app/tools/flvexport.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <vector>

#include "app/recording/connection.h"
#include "app/recording/flvtags.h"
#include "app/recording/h264units.h"
#include "app/recording/progress.h"
#include "app/recording/recordingstate.h"
#include "app/tools/bufferedfilewriter.h"
#include "foundation/stagevars.h"
#include "foundation/threads.h"

namespace {

// A NAL unit ends at the next start code of either form; the walk searches the three-byte
// form 00 00 01, so the leading zero of a four-byte code stays behind the unit it follows
// and is dropped with the unit's trailing zeros (which no NAL unit ends with).
using h264::kStartCode3;
constexpr int32_t kStartCodeLength = sizeof(kStartCode3);
// Room for the zero bytes that may trail a unit before the next start code.
constexpr int32_t kTrailingSlack = 16;

using h264::entIdrSlice;
using h264::entPictureParameterSet;
using h264::entSequenceParameterSet;

using flv::PutBigEndian;

class CFlvTagWriter {
 public:
  explicit CFlvTagWriter(IFileWriter& target) : m_target(target) {}

  bool WriteFileHeader() {
    // "FLV", version 1, video only, header size 9, then the first previous-tag-size 0.
    const uint8_t header[13] = {'F', 'L', 'V', 1, 0x01, 0, 0, 0, 9, 0, 0, 0, 0};
    return Put(header, sizeof(header));
  }

  // One video tag: the 11-byte tag header, prefix bytes, payload, previous-tag-size.
  bool WriteVideoTag(uint32_t timestamp, const uint8_t* pPrefix, uint32_t prefixSize, const uint8_t* pPayload,
                     uint32_t payloadSize) {
    const uint32_t dataSize = prefixSize + payloadSize;
    uint8_t tag[flv::kTagHeaderSize];
    flv::WriteTagHeader(tag, flv::kVideoTag, dataSize, timestamp);
    uint8_t trailer[4];
    PutBigEndian(trailer, dataSize + uint32_t(flv::kTagHeaderSize), 4);
    return Put(tag, sizeof(tag)) && Put(pPrefix, prefixSize) && Put(pPayload, payloadSize) &&
           Put(trailer, sizeof(trailer));
  }

 private:
  bool Put(const uint8_t* p, uint32_t size) { return size == 0 || m_target.Write(p, size) == size; }
  IFileWriter& m_target;
};

// Copies the unit at the read position (its header byte first) up to the next start code.
// Returns its length without trailing zeros, 0 when the unit does not fit in `capacity`
// bytes, -1 when the unit is empty. The last unit of the stream runs to the end of the data.
int32_t CopyUnit(CBufferedConnectionReader& reader, uint8_t* pDest, int32_t capacity, bool& bLastUnit) {
  int32_t copied = 0;
  const int32_t limit = capacity + kTrailingSlack;
  const int32_t result = reader.ReadBytesUntilToken(pDest, limit, kStartCode3, kStartCodeLength, &copied);
  bLastUnit = false;
  if (result == ebrEndOfData) {
    // Fewer bytes than a start code are left unread by the search; they end the unit.
    copied += reader.Read(pDest + copied, limit - copied, true);
    bLastUnit = true;
  } else if (result != ebrFound) {
    return 0;
  }
  while (copied > 0 && pDest[copied - 1] == 0) --copied;
  if (copied > capacity) return 0;
  return copied > 0 ? copied : -1;
}

}  // namespace

uint32_t FlvFrameDuration(int32_t iFrameRate) { return 1000u / uint32_t(iFrameRate > 0 ? iFrameRate : 25); }

namespace {

// The units of one picture (its slices and the units that lead up to it), each behind its
// 32-bit length, waiting to be written as one video tag.
class CPendingPicture {
 public:
  bool Empty() const { return m_data.empty(); }
  bool HasSlice() const { return m_bHasSlice; }
  bool HasPictureParameterSet() const { return m_bHasPps; }

  void Add(const uint8_t* pUnit, int32_t length) {
    const uint8_t type = h264::NalType(pUnit[0]);
    uint8_t prefix[4];
    PutBigEndian(prefix, uint32_t(length), 4);
    m_data.insert(m_data.end(), prefix, prefix + 4);
    m_data.insert(m_data.end(), pUnit, pUnit + length);
    if (h264::IsSliceType(type)) m_bHasSlice = true;
    if (type == entIdrSlice || type == entPictureParameterSet) m_bKeyFrame = true;
    if (type == entPictureParameterSet) m_bHasPps = true;
  }
  // Takes over the units of `other` (which is left empty).
  void Append(CPendingPicture& other) {
    m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
    m_bHasSlice = m_bHasSlice || other.m_bHasSlice;
    m_bKeyFrame = m_bKeyFrame || other.m_bKeyFrame;
    m_bHasPps = m_bHasPps || other.m_bHasPps;
    other.Clear();
  }

  // Writes the picture as a tag with its decoding time and composition time offset.
  bool Write(CFlvTagWriter& tags, uint32_t timestamp, int32_t compositionMs) {
    const uint32_t cts = uint32_t(compositionMs) & 0xFFFFFF;  // signed 24-bit
    const uint8_t prefix[5] = {uint8_t(m_bKeyFrame ? 0x17 : 0x27), 0x01, uint8_t(cts >> 16), uint8_t(cts >> 8),
                               uint8_t(cts)};
    return tags.WriteVideoTag(timestamp, prefix, sizeof(prefix), m_data.data(), uint32_t(m_data.size()));
  }

  void Clear() {
    m_data.clear();
    m_bHasSlice = false;
    m_bKeyFrame = false;
    m_bHasPps = false;
  }

 private:
  std::vector<uint8_t> m_data;
  bool m_bHasSlice = false;
  bool m_bKeyFrame = false;
  bool m_bHasPps = false;
};

// Where a picture is shown: its picture order count, and whether it begins a new run of
// counts (an IDR picture).
struct SPictureOrder {
  int32_t iPoc = 0;
  bool bIdr = false;
};

// The walk shared by both passes of the export. Without a tag writer it writes nothing and
// only notes the order of the pictures it would write.
class CFlvWalk {
 public:
  CFlvWalk(int32_t iFrameRate, CFlvTagWriter* pTags, const std::vector<int32_t>* pCompositionFrames)
      : m_uiFrameDuration(FlvFrameDuration(iFrameRate)), m_pTags(pTags), m_pComposition(pCompositionFrames) {}

  bool Run(CBufferedConnectionReader& reader, SProgress* pProgress);
  const std::vector<SPictureOrder>& Orders() const { return m_vOrders; }

 private:
  // One whole unit; false when writing failed.
  bool Unit(const uint8_t* pUnit, int32_t length);
  // The parameter sets the picture starting with `info` uses, by their ids when they could
  // be read, else the last sequence parameter set and a picture parameter set after it.
  bool ActiveParameterSets(const h264::SUnitInfo& info, const std::string*& sps, const std::string*& pps) const;
  bool WriteSequenceHeader(const std::string& sps, const std::string& pps);
  bool FlushPicture();

  const uint32_t m_uiFrameDuration;
  CFlvTagWriter* m_pTags;
  const std::vector<int32_t>* m_pComposition;
  h264::CPictureFinder m_finder;
  std::array<std::string, 32> m_sps;
  std::array<std::string, 256> m_pps;
  std::string m_sLastSps, m_sLastPps;  // for streams whose parameter sets cannot be read
  std::string m_sHeaderSps, m_sHeaderPps;
  bool m_bHeaderWritten = false;
  bool m_bDropping = false;  // the picture being collected cannot be decoded: not written
  CPendingPicture m_picture, m_leading;
  SPictureOrder m_order;
  std::vector<SPictureOrder> m_vOrders;
  uint32_t m_uiTimestamp = 0;
};

bool CFlvWalk::ActiveParameterSets(const h264::SUnitInfo& info, const std::string*& sps,
                                   const std::string*& pps) const {
  sps = pps = nullptr;
  if (info.bParsed) {
    const h264::SPictureParameterSet* set = m_finder.Pps(info.slice.uiPpsId);
    if (set != nullptr && !m_pps[set->uiId].empty() && !m_sps[set->uiSpsId].empty()) {
      sps = &m_sps[set->uiSpsId];
      pps = &m_pps[set->uiId];
    }
  } else if (!m_sLastSps.empty() && !m_sLastPps.empty()) {
    sps = &m_sLastSps;
    pps = &m_sLastPps;
  }
  // The decoder configuration needs the profile, compatibility and level bytes.
  return sps != nullptr && sps->size() >= 4;
}

bool CFlvWalk::WriteSequenceHeader(const std::string& sps, const std::string& pps) {
  m_sHeaderSps = sps;
  m_sHeaderPps = pps;
  m_bHeaderWritten = true;
  if (m_pTags == nullptr) return true;
  // AVC sequence header: key frame + AVC, packet type 0, composition time 0, then the decoder
  // configuration record.
  std::vector<uint8_t> record;
  record.reserve(11 + sps.size() + pps.size());
  record.insert(record.end(), {0x01, uint8_t(sps[1]), uint8_t(sps[2]), uint8_t(sps[3]), 0xFF, 0xE1,
                               uint8_t(sps.size() >> 8), uint8_t(sps.size())});
  record.insert(record.end(), sps.begin(), sps.end());
  record.insert(record.end(), {0x01, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  record.insert(record.end(), pps.begin(), pps.end());
  const uint8_t prefix[5] = {0x17, 0x00, 0, 0, 0};
  return m_pTags->WriteVideoTag(m_uiTimestamp, prefix, sizeof(prefix), record.data(), uint32_t(record.size()));
}

bool CFlvWalk::FlushPicture() {
  const bool write = m_picture.HasSlice() && !m_bDropping;
  bool ok = true;
  if (write) {
    const size_t index = m_vOrders.size();
    m_vOrders.push_back(m_order);
    m_uiTimestamp += m_uiFrameDuration;
    if (m_pTags != nullptr) {
      int64_t composition = 0;
      if (m_pComposition != nullptr && index < m_pComposition->size())
        composition = std::min<int64_t>(int64_t((*m_pComposition)[index]) * m_uiFrameDuration, 0x7FFFFF);
      ok = m_picture.Write(*m_pTags, m_uiTimestamp, int32_t(composition));
    }
  }
  m_picture.Clear();
  return ok;
}

bool CFlvWalk::Unit(const uint8_t* pUnit, int32_t length) {
  const uint8_t type = h264::NalType(pUnit[0]);
  const h264::SUnitInfo info = m_finder.Unit(pUnit, size_t(length));
  if (type == entSequenceParameterSet) {
    // Kept for the decoder configuration only, by its id.
    m_sLastSps.assign(reinterpret_cast<const char*>(pUnit), size_t(length));
    m_sLastPps.clear();
    h264::SSequenceParameterSet sps;
    if (h264::ParseSequenceParameterSet(pUnit, size_t(length), sps)) m_sps[sps.uiId] = m_sLastSps;
    return true;
  }
  if (type == entPictureParameterSet) {
    m_sLastPps.assign(reinterpret_cast<const char*>(pUnit), size_t(length));
    h264::SPictureParameterSet pps;
    if (h264::ParsePictureParameterSet(pUnit, size_t(length), pps)) m_pps[pps.uiId] = m_sLastPps;
    // Before the first sequence header the set goes out in it; later ones also travel with
    // the picture they lead up to.
    if (m_bHeaderWritten) m_leading.Add(pUnit, length);
    return true;
  }
  if (!info.bSlice) {
    m_leading.Add(pUnit, length);
    return true;
  }
  if (info.bStartsPicture) {
    if (!FlushPicture()) return false;
    const std::string *sps = nullptr, *pps = nullptr;
    m_bDropping = !ActiveParameterSets(info, sps, pps);
    // A new decoder configuration whenever the picture's parameter sets differ from the
    // last one written (a joined recording, a camera that changed its resolution).
    if (!m_bDropping && (!m_bHeaderWritten || *sps != m_sHeaderSps || *pps != m_sHeaderPps)) {
      const bool change = m_bHeaderWritten;
      if (!WriteSequenceHeader(*sps, *pps)) return false;
      // After a change the picture also carries its parameter sets, for players that keep
      // the first decoder configuration they saw.
      if (change) {
        m_picture.Add(reinterpret_cast<const uint8_t*>(sps->data()), int32_t(sps->size()));
        if (!m_leading.HasPictureParameterSet())
          m_picture.Add(reinterpret_cast<const uint8_t*>(pps->data()), int32_t(pps->size()));
      }
    }
    m_order.iPoc = info.iPoc;
    m_order.bIdr = info.slice.bIdr;
  }
  // Units that came between the slices belong to this picture; a slice that starts no
  // picture before any picture was started cannot be decoded.
  if (!m_bHeaderWritten) m_bDropping = true;
  m_picture.Append(m_leading);
  m_picture.Add(pUnit, length);
  return true;
}

bool CFlvWalk::Run(CBufferedConnectionReader& reader, SProgress* pProgress) {
  std::unique_ptr<uint8_t[]> nal(new uint8_t[kFlvNalBufferSize + kTrailingSlack]);
  bool lastUnit = false;
  uint64_t reported = reader.GetTotalRead();
  while (!lastUnit && reader.ReadUntilToken(kStartCode3, kStartCodeLength, nullptr) == ebrFound) {
    if (pProgress) {
      // What the reader has taken from the file since the last unit; a cancel is seen here.
      const uint64_t total = reader.GetTotalRead();
      pProgress->Add(int64_t(total - reported));
      reported = total;
      if (pProgress->Cancelled()) return false;
    }
    reader.Skip(kStartCodeLength, true);
    uint8_t header = 0;
    if (reader.Peek(&header, 1) < 1) break;
    const uint8_t type = h264::NalType(header);
    const bool parameterSet = type == entSequenceParameterSet || type == entPictureParameterSet;
    const int32_t length =
        CopyUnit(reader, nal.get(), parameterSet ? kFlvParameterSetBufferSize : kFlvNalBufferSize, lastUnit);
    if (length == 0) break;  // too long for its buffer: the walk ends here
    if (length > 0 && !Unit(nal.get(), length)) return false;
  }
  // The last picture ends with the file. Units after the last slice show nothing.
  if (!FlushPicture()) return false;
  if (pProgress) pProgress->Add(int64_t(reader.GetTotalRead() - reported));
  return true;
}

}  // namespace

std::vector<int32_t> FlvCompositionFrames(const std::vector<int32_t>& vPictureOrderCounts,
                                          const std::vector<bool>& vIdr) {
  const size_t n = vPictureOrderCounts.size();
  std::vector<int64_t> display(n);
  // Within each run from an IDR picture to the next, pictures are shown in the order of
  // their counts (equal counts in decoding order).
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    while (end < n && !(end < vIdr.size() && vIdr[end])) ++end;
    std::vector<size_t> order(end - begin);
    for (size_t i = 0; i < order.size(); ++i) order[i] = begin + i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return vPictureOrderCounts[a] < vPictureOrderCounts[b]; });
    for (size_t rank = 0; rank < order.size(); ++rank) display[order[rank]] = int64_t(begin + rank);
    begin = end;
  }
  // Every picture is shown no earlier than it is decoded: all are delayed by the largest
  // lead of decoding over showing.
  int64_t delay = 0;
  for (size_t i = 0; i < n; ++i) delay = std::max<int64_t>(delay, int64_t(i) - display[i]);
  std::vector<int32_t> frames(n);
  for (size_t i = 0; i < n; ++i) frames[i] = int32_t(std::min<int64_t>(display[i] - int64_t(i) + delay, INT32_MAX));
  return frames;
}

bool CollectFlvCompositionFrames(CBufferedConnectionReader& reader, int32_t iFrameRate,
                                 std::vector<int32_t>& vCompositionFrames, SProgress* pProgress) {
  CExVarsFrame frame("FLV::CO");
  CFlvWalk walk(iFrameRate, nullptr, nullptr);
  if (!walk.Run(reader, pProgress)) return false;
  std::vector<int32_t> counts;
  std::vector<bool> idr;
  for (const SPictureOrder& order : walk.Orders()) {
    counts.push_back(order.iPoc);
    idr.push_back(order.bIdr);
  }
  vCompositionFrames = FlvCompositionFrames(counts, idr);
  return true;
}

bool WriteFlvFromH264(CBufferedConnectionReader& reader, int32_t iFrameRate, IFileWriter& target,
                      SProgress* pProgress, const std::vector<int32_t>* pCompositionFrames) {
  CExVarsFrame frame("FLV::WH");
  CFlvTagWriter tags(target);
  if (!tags.WriteFileHeader()) return false;
  CFlvWalk walk(iFrameRate, &tags, pCompositionFrames);
  return walk.Run(reader, pProgress);
}

EWorkOutcome ExportFlvFile(const std::u16string& wsMediaPath, const std::string& sMediaType, int32_t iFrameRate,
                           const std::string& sKey, const std::u16string& wsTargetPath, SProgress* pProgress) {
  CExVarsFrame frame("FLV::Ex");
  if (sMediaType != "h264") return ewoFailed;
  CFileAccess media, target;
  if (!media.Open(wsMediaPath, efomRead, true)) return ewoFailed;
  // Written under a temporary name in the target folder and renamed when whole: a failed
  // or cancelled export leaves nothing, and a file it replaces stays intact until then.
  CPendingFile pending(wsTargetPath);
  if (!target.Open(pending.TemporaryPath(), efomCreateAlways, false)) return ewoFailed;
  // Two walks: the first learns the order in which the pictures are shown (B-frames), the
  // second writes the tags with their composition time offsets.
  ProgressExpect(pProgress, 2 * int64_t(media.GetSize()));

  auto connect = [&]() {
    media.SetPosition(0);
    auto* connection = new AutoDeleteThreadObjectImpl<CFileConnection>();
    connection->AttachFile(&media);
    if (!sKey.empty()) connection->SetKey(sKey);
    return CStickyRef<AutoDeleteThreadObjectImpl<CFileConnection>>(connection);
  };
  std::vector<int32_t> composition;
  bool ok;
  {
    auto connection = connect();
    CBufferedConnectionReader reader(connection.Get());
    ok = CollectFlvCompositionFrames(reader, iFrameRate, composition, pProgress);
    connection->Disconnect();
  }
  // The first walk saw every picture the second would write: a stream without one has
  // nothing to show and is no export.
  const bool nothing = ok && composition.empty();
  if (ok && !nothing) {
    auto connection = connect();
    {
      CBufferedConnectionReader reader(connection.Get());
      CBufferedFileWriter out(target);
      ok = WriteFlvFromH264(reader, iFrameRate, out, pProgress, &composition);
      ok = out.Flush() && ok;
    }
    connection->Disconnect();
  }
  target.Close();
  if (!ok) return ProgressCancelled(pProgress) ? ewoCancelled : ewoFailed;
  if (nothing) return ewoNothing;
  return pending.Commit() ? ewoDone : ewoFailed;
}

bool ExportFlv(const std::u16string& wsMediaPath, const std::string& sMediaType, int32_t iFrameRate,
               const std::string& sKey, const std::u16string& wsTargetPath) {
  return ExportFlvFile(wsMediaPath, sMediaType, iFrameRate, sKey, wsTargetPath, nullptr) == ewoDone;
}

bool ExportFlv(const CRecordingState& state, const std::u16string& wsTargetPath) {
  const std::string sKey = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();
  return ExportFlv(state.m_wsFullPath, state.m_sMediaType, state.m_iFrameRate.load(), sKey, wsTargetPath);
}
