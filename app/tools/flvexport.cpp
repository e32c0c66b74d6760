#include "app/tools/flvexport.h"

#include <memory>
#include <vector>

#include "app/recording/connection.h"
#include "app/recording/progress.h"
#include "app/recording/recordingstate.h"
#include "app/tools/bufferedfilewriter.h"
#include "foundation/stagevars.h"
#include "foundation/threads.h"

namespace {

// A NAL unit ends at the next start code of either form; the walk searches the three-byte
// form 00 00 01, so the leading zero of a four-byte code stays behind the unit it follows
// and is dropped with the unit's trailing zeros (which no NAL unit ends with).
constexpr uint8_t kStartCode[3] = {0, 0, 1};
constexpr int32_t kStartCodeLength = 3;
// Room for the zero bytes that may trail a unit before the next start code.
constexpr int32_t kTrailingSlack = 16;

enum ENalType : uint8_t { entIdrSlice = 5, entSequenceParameterSet = 7, entPictureParameterSet = 8 };

void PutBigEndian(uint8_t* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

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
    uint8_t tag[11] = {9};
    PutBigEndian(tag + 1, dataSize, 3);
    PutBigEndian(tag + 4, timestamp & 0xFFFFFF, 3);
    tag[7] = uint8_t(timestamp >> 24);
    uint8_t trailer[4];
    PutBigEndian(trailer, dataSize + 11, 4);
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
  const int32_t result = reader.ReadBytesUntilToken(pDest, limit, kStartCode, kStartCodeLength, &copied);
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

  void Add(const uint8_t* pUnit, int32_t length) {
    const uint8_t type = pUnit[0] & 0x1F;
    uint8_t prefix[4];
    PutBigEndian(prefix, uint32_t(length), 4);
    m_data.insert(m_data.end(), prefix, prefix + 4);
    m_data.insert(m_data.end(), pUnit, pUnit + length);
    if (type >= 1 && type <= 5) m_bHasSlice = true;
    if (type == entIdrSlice || type == entPictureParameterSet) m_bKeyFrame = true;
  }

  // Writes the picture as a tag one frame duration after the previous one.
  bool Write(CFlvTagWriter& tags, uint32_t& timestamp, uint32_t frameDuration) {
    timestamp += frameDuration;
    const uint8_t prefix[5] = {uint8_t(m_bKeyFrame ? 0x17 : 0x27), 0x01, 0, 0, 0};
    const bool ok = tags.WriteVideoTag(timestamp, prefix, sizeof(prefix), m_data.data(), uint32_t(m_data.size()));
    Clear();
    return ok;
  }

  void Clear() {
    m_data.clear();
    m_bHasSlice = false;
    m_bKeyFrame = false;
  }

 private:
  std::vector<uint8_t> m_data;
  bool m_bHasSlice = false;
  bool m_bKeyFrame = false;
};

// A slice whose first_mb_in_slice is 0 (the Exp-Golomb code "1") begins a new picture.
bool StartsPicture(const uint8_t* pUnit, int32_t length) {
  const uint8_t type = pUnit[0] & 0x1F;
  return type >= 1 && type <= 5 && length > 1 && (pUnit[1] & 0x80);
}

}  // namespace

bool WriteFlvFromH264(CBufferedConnectionReader& reader, int32_t iFrameRate, IFileWriter& target,
                      SProgress* pProgress) {
  CExVarsFrame frame("FLV::WH");
  CFlvTagWriter tags(target);
  if (!tags.WriteFileHeader()) return false;

  const uint32_t frameDuration = FlvFrameDuration(iFrameRate);
  uint8_t sps[kFlvParameterSetBufferSize + kTrailingSlack];
  uint8_t pps[kFlvParameterSetBufferSize + kTrailingSlack];
  int32_t spsLength = 0, ppsLength = 0;
  std::unique_ptr<uint8_t[]> nal(new uint8_t[kFlvNalBufferSize + kTrailingSlack]);
  uint32_t timestamp = 0;
  bool sequenceHeaderWritten = false;
  CPendingPicture picture;
  EXV_ATTACH(frame, timestamp, evtUInt);

  bool lastUnit = false;
  uint64_t reported = reader.GetTotalRead();
  while (!lastUnit && reader.ReadUntilToken(kStartCode, kStartCodeLength, nullptr) == ebrFound) {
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
    const uint8_t type = header & 0x1F;

    if (type == entSequenceParameterSet) {
      // A sequence parameter set begins a new picture; the decoder configuration written
      // at the start describes the stream, so later copies are only remembered.
      if (picture.HasSlice() && !picture.Write(tags, timestamp, frameDuration)) return false;
      const int32_t length = CopyUnit(reader, sps, kFlvParameterSetBufferSize, lastUnit);
      if (length == 0) break;
      spsLength = length > 0 ? length : 0;
      continue;
    }
    if (type == entPictureParameterSet && !sequenceHeaderWritten) {
      const int32_t length = CopyUnit(reader, pps, kFlvParameterSetBufferSize, lastUnit);
      if (length == 0) break;
      ppsLength = length > 0 ? length : 0;
      // A sequence parameter set needs its profile, compatibility and level bytes.
      if (spsLength < 4 || ppsLength == 0) continue;
      // AVC sequence header: key frame + AVC, packet type 0, composition time 0, then the
      // decoder configuration record.
      std::vector<uint8_t> record;
      record.reserve(11 + size_t(spsLength) + size_t(ppsLength));
      record.insert(record.end(), {0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(spsLength >> 8), uint8_t(spsLength)});
      record.insert(record.end(), sps, sps + spsLength);
      record.insert(record.end(), {0x01, uint8_t(ppsLength >> 8), uint8_t(ppsLength)});
      record.insert(record.end(), pps, pps + ppsLength);
      const uint8_t prefix[5] = {0x17, 0x00, 0, 0, 0};
      if (!tags.WriteVideoTag(timestamp, prefix, sizeof(prefix), record.data(), uint32_t(record.size()))) return false;
      sequenceHeaderWritten = true;
      continue;
    }

    const int32_t length = CopyUnit(reader, nal.get(), kFlvNalBufferSize, lastUnit);
    if (length == 0) break;
    // Units before the sequence header cannot be decoded from the file: they are dropped.
    if (length < 0 || !sequenceHeaderWritten) continue;
    // A unit that is not a further slice of the picture collected so far begins the next
    // picture (units that lead up to a picture travel in its tag).
    const bool isSlice = type >= 1 && type <= 5;
    if (picture.HasSlice() && (!isSlice || StartsPicture(nal.get(), length)) &&
        !picture.Write(tags, timestamp, frameDuration))
      return false;
    picture.Add(nal.get(), length);
  }
  // The last picture ends with the file. Units after the last slice show nothing.
  if (picture.HasSlice() && !picture.Write(tags, timestamp, frameDuration)) return false;
  if (pProgress) pProgress->Add(int64_t(reader.GetTotalRead() - reported));
  return true;
}

namespace {

// Whether the FLV file holds a video tag with a coded picture (AVC packet type 1): an export
// of a stream without one has nothing to show and is no export.
bool FlvFileHasPicture(const std::u16string& wsPath) {
  CFileAccess file;
  if (!file.Open(wsPath, efomRead, true) || !file.SetPosition(13)) return false;
  uint8_t head[13];  // tag header and the first two data bytes
  int64_t position = 13;
  while (file.Read(head, sizeof(head)) == sizeof(head)) {
    const uint32_t dataSize = (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    if ((head[0] & 0x1F) == 9 && dataSize >= 2 && head[12] == 1) return true;
    position += 11 + int64_t(dataSize) + 4;
    if (!file.SetPosition(position)) return false;
  }
  return false;
}

}  // namespace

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
  ProgressExpect(pProgress, int64_t(media.GetSize()));

  CStickyRef<AutoDeleteThreadObjectImpl<CFileConnection>> connection(new AutoDeleteThreadObjectImpl<CFileConnection>());
  connection->AttachFile(&media);
  if (!sKey.empty()) connection->SetKey(sKey);
  bool ok;
  {
    CBufferedConnectionReader reader(connection.Get());
    CBufferedFileWriter out(target);
    ok = WriteFlvFromH264(reader, iFrameRate, out, pProgress);
    ok = out.Flush() && ok;
  }
  connection->Disconnect();
  target.Close();
  if (!ok) return ProgressCancelled(pProgress) ? ewoCancelled : ewoFailed;
  if (!FlvFileHasPicture(pending.TemporaryPath())) return ewoNothing;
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
