/*
 * Copies the frames between two index marks of a recording into a new file that plays by itself.
 * ExtractSection reads the start and end index records, writes the plain stream header, then
 * copies either whole FLV tags (CopyFlvTags, time stamps rebased) or the raw byte range
 * (CopyMediaBytes, through the kernel when nothing needs unscrambling). Each copy unscrambles from
 * the key position of its start offset. The output goes to a pending file's temporary path and is
 * committed only after SectionHasContent finds a slice, an audio or video tag, or any byte past
 * the header. The marks should pass CheckSectionMarks and AlignSectionMarksToPictures first. The
 * progress is shared by every copy, which adds the bytes it reads and polls for a cancel.
 */
#include "app/tools/sectionextraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "app/recording/decryption.h"
#include "app/recording/flvtags.h"
#include "app/recording/h264units.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/indexfile.h"
#include "app/recording/picturemap.h"
#include "app/recording/progress.h"
#include "app/recording/recordingstate.h"
#include "app/tools/bufferedfilewriter.h"
#include "app/tools/manifest.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

namespace {

// Block size of every buffered read and copy here; SectionHasContent allocates 3 extra bytes
// beyond it for a carried-over start code.
constexpr uint32_t kCopyBlock = 256 * 1024;

// Turns a media offset into the key position UnscrambleBuffer starts from, given the key's length,
// so a copy can begin in the middle of the file.
int32_t KeyPositionFor(uint64_t uiOffset, const std::string& sKey) {
  return KeyPositionForOffset(uiOffset, int32_t(sKey.size()));
}

// Reads exactly `count` bytes from the media through a block buffer; false at a short read.
class CMediaBlockReader {
 public:
  // The block is allocated once per reader. Position and end both start at 0, so the first
  // ReadExactly call fills the block.
  CMediaBlockReader(CFileAccess& media, SProgress* pProgress)
      : m_media(media), m_pProgress(pProgress), m_block(new uint8_t[kCopyBlock]) {}

  // False also when the work was cancelled (looked at once per block).
  bool ReadExactly(uint8_t* pDest, size_t count) {
    while (count > 0) {
      // A refill happens only when the block is used up, so the cancel is polled once per block: a
      // request the block can still satisfy is never cancelled.
      if (m_position == m_end) {
        if (ProgressCancelled(m_pProgress)) return false;
        m_position = 0;
        // Read may return fewer than kCopyBlock bytes; m_end records how many are valid. Zero
        // means the media ended or failed, and the request fails.
        m_end = m_media.Read(m_block.get(), kCopyBlock);
        if (m_end == 0) return false;
        // Progress counts bytes read from the media as each block arrives, not bytes handed to the
        // caller.
        ProgressAdd(m_pProgress, m_end);
      }
      // Takes what the block still holds. For example, with 4 bytes left and 10 wanted, it takes
      // 4, refills, then takes 6.
      const size_t take = std::min<size_t>(count, m_end - m_position);
      std::copy_n(m_block.get() + m_position, take, pDest);
      m_position += uint32_t(take);
      pDest += take;
      count -= take;
    }
    return true;
  }

 private:
  CFileAccess& m_media;
  SProgress* m_pProgress;
  std::unique_ptr<uint8_t[]> m_block;
  uint32_t m_position = 0;
  uint32_t m_end = 0;
};

// Plain bytes between two descriptors can be copied by the kernel; false when it cannot do
// it for these files (then the caller copies through a buffer) or when the media ends early.
// The copy goes in steps of kKernelCopyStep so that progress moves and a cancel is seen.
enum ECopyOutcome { ecoDone, ecoUnsupported, ecoFailed };
constexpr int64_t kKernelCopyStep = 8 * 1024 * 1024;

// copy_file_range is called with null offsets, so it starts at each descriptor's current position
// and moves it on. The caller's SetPosition on the media therefore decides where copying begins.
ECopyOutcome KernelCopy(int from, int to, int64_t count, SProgress* pProgress) {
  bool first = true;
  while (count > 0) {
    if (ProgressCancelled(pProgress)) return ecoFailed;
    // Steps of at most 8 MiB. For example, 20 MiB goes as 8, 8 and 4 MiB, with a cancel check and
    // a progress update before and after each step.
    const size_t chunk = size_t(std::min<int64_t>(count, kKernelCopyStep));
    const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, chunk, 0);
    if (copied < 0) {
      // An interrupted call is retried, and `first` stays true, so a later real error on the first
      // step still counts as unsupported.
      if (errno == EINTR) continue;
      // Only an error before any byte has moved is reported as unsupported. The caller's buffered
      // fallback then starts from the untouched positions; after a partial copy, a fallback would
      // not start where the kernel copy stopped.
      return first ? ecoUnsupported : ecoFailed;
    }
    if (copied == 0) return ecoFailed;  // the media ended early
    first = false;
    count -= copied;
    ProgressAdd(pProgress, copied);
  }
  return ecoDone;
}

// Whether the copied part of a section (after the stream header) holds something to show or
// hear: an H.264 slice, an FLV audio or video tag, any byte of another media type.
bool SectionHasContent(const std::string& sMediaType, const std::u16string& wsPath, uint64_t uiHeaderSize) {
  // Reopens the finished temporary file by path, so the target must already be closed, and starts
  // right after the stream header.
  CFileAccess file;
  if (!file.Open(wsPath, efomRead, true) || !file.SetPosition(int64_t(uiHeaderSize))) return false;
  if (sMediaType == "flv") {
    uint8_t tag[flv::kTagHeaderSize];
    int64_t position = int64_t(uiHeaderSize);
    // Walks the tags header by header, jumping each tag's total size. A file that ends before a
    // full header, or a failed seek, counts as no content.
    while (file.Read(tag, sizeof(tag)) == sizeof(tag)) {
      const int type = flv::TagType(tag);
      if (type == flv::kAudioTag || type == flv::kVideoTag) return true;
      position += int64_t(flv::TagTotalSize(tag));
      if (!file.SetPosition(position)) return false;
    }
    return false;
  }
  // Media types other than FLV and H.264 count as having content when any byte follows the header.
  if (sMediaType != "h264") return file.GetSize() > uiHeaderSize;
  // Three extra bytes hold the tail carried over from the previous block in front of the next
  // read.
  std::unique_ptr<uint8_t[]> block(new uint8_t[kCopyBlock + 3]);
  size_t kept = 0;  // bytes carried over from the previous block (a start code cut in two)
  for (;;) {
    const uint32_t got = file.Read(block.get() + kept, kCopyBlock);
    if (got == 0) return false;
    const size_t n = kept + got;
    const uint8_t* const end = block.get() + n;
    // The condition at + 3 < end keeps the NAL header byte at[3] inside the buffer. A start code
    // whose header byte falls in the next read is found again after the carry-over.
    for (const uint8_t* at = h264::FindStartCode(block.get(), end); at + 3 < end; at = h264::FindStartCode(at + 3, end))
      if (h264::IsSliceType(h264::NalType(at[3]))) return true;
    // Moves the last up to 3 bytes to the front so that a start code split between two reads is
    // still found. For example, with n = 1000, bytes 997 to 999 become bytes 0 to 2.
    kept = std::min<size_t>(n, 3);
    std::copy(block.get() + n - kept, block.get() + n, block.get());
  }
}

}  // namespace

// Builds the NUL-separated pairs of the common file dialog, ended by a double NUL. For example,
// "flv" gives "flv files (*.flv)", "*.flv", "All Files (*.*)", "*.*".
std::u16string SectionSaveFilter(const std::u16string& wsExtension) {
  std::u16string filter = wsExtension + u" files (*." + wsExtension + u")";
  filter += u'\0';
  filter += u"*." + wsExtension;
  filter += u'\0';
  filter += u"All Files (*.*)";
  filter += u'\0';
  filter += u"*.*";
  filter += u'\0';
  filter += u'\0';
  return filter;
}

// Copies what the extraction needs out of the state, so the work does not touch the state
// afterwards. The frame count is read with an atomic load.
SSectionSource SectionSourceOf(const CRecordingState& state, const std::string& header) {
  SSectionSource source;
  source.wsIndexPath = state.m_wsIndexPath;
  source.uiIndexVersion = state.m_uiIndexVersion;
  source.iFrameCount = state.m_iFrameCount.load();
  source.wsMediaPath = state.m_wsFullPath;
  source.sMediaType = state.m_sMediaType;
  source.header = header;
  // The key is kept only while scrambling is in effect. An empty key sends CopyMediaBytes to the
  // plain path, where the kernel copy is allowed.
  source.sKey = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();
  return source;
}

// The order of the checks decides which message is shown. For example, start 5, end 5 and count 10
// gives "End point not after start point". A start equal to the count is refused, but an end equal
// to it is allowed because the end is exclusive.
std::u16string CheckSectionMarks(int32_t iStartFrame, int32_t iEndFrame, int32_t iFrameCount) {
  if (iStartFrame < 0) return u"Start point not set";
  if (iStartFrame >= iFrameCount) return u"Start point out of range";
  if (iEndFrame < 0) return u"End point not set";
  if (iEndFrame > iFrameCount) return u"End point out of range";
  if (iStartFrame >= iEndFrame) return u"End point not after start point";
  return {};
}

bool CopyMediaBytes(CFileAccess& media, uint64_t uiStartOffset, IFileWriter& target, int64_t iByteCount,
                    const std::string& sKey, SProgress* pProgress) {
  CExVarsFrame frame("SE::CMB");
  EXV_ATTACH(frame, iByteCount, evtInt64);
  // Computed before the size test. A negative count (ExtractSection passes -1 for an empty range)
  // returns false, and zero returns true without touching the progress.
  int32_t iKeyPosition = KeyPositionFor(uiStartOffset, sKey);
  if (iByteCount <= 0) return iByteCount == 0;
  ProgressExpect(pProgress, iByteCount);

  // Plain copies between two real files go through the kernel.
  CFileAccess* pTargetFile = dynamic_cast<CFileAccess*>(&target);
  // The kernel path needs an empty key and a target that is a real CFileAccess with a descriptor.
  // Any other IFileWriter goes through the buffer.
  if (sKey.empty() && pTargetFile) {
    const ECopyOutcome outcome = KernelCopy(media.GetHandle(), pTargetFile->GetHandle(), iByteCount, pProgress);
    // Only an unsupported outcome falls through to the buffered loop. In that case no byte has
    // moved, so both positions are still where they were.
    if (outcome != ecoUnsupported) return outcome == ecoDone;
  }

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBlock]);
  int64_t remaining = iByteCount;
  while (remaining > 0) {
    if (ProgressCancelled(pProgress)) return false;
    const uint32_t request = uint32_t(std::min<int64_t>(remaining, kCopyBlock));
    const uint32_t got = media.Read(buffer.get(), request);
    // A short read is accepted and the loop asks again; only a read of zero bytes ends the copy
    // with false.
    if (got < 1) return false;
    UnscrambleBuffer(sKey, iKeyPosition, buffer.get(), got);
    if (target.Write(buffer.get(), got) != got) return false;
    remaining -= got;
    ProgressAdd(pProgress, got);
  }
  return true;
}

bool CopyFlvTags(CFileAccess& media, uint64_t uiStartOffset, IFileWriter& target, int32_t iTagCount,
                 const std::string& sKey, SProgress* pProgress) {
  CExVarsFrame frame("SE::CFT");
  EXV_ATTACH(frame, iTagCount, evtInt);
  int32_t iKeyPosition = KeyPositionFor(uiStartOffset, sKey);
  // A count below 1 succeeds without writing. ExtractSection treats that case as a failure before
  // calling.
  if (iTagCount < 1) return true;

  CMediaBlockReader reader(media, pProgress);
  CBufferedFileWriter out(target);
  std::vector<uint8_t> data;
  flv::CTimestampRebaser rebaser;
  for (int32_t i = 0; i < iTagCount; ++i) {
    uint8_t tag[flv::kTagHeaderSize];
    if (!reader.ReadExactly(tag, sizeof(tag))) return false;
    // The header must be unscrambled before TagDataSize and the rebaser read it. Reversing the
    // order would read scrambled sizes and time stamps.
    UnscrambleBuffer(sKey, iKeyPosition, tag, sizeof(tag));
    const uint32_t dataSize = flv::TagDataSize(tag);
    rebaser.Rebase(tag);

    // Each tag is followed by its 4-byte previous-tag-size field. For example, a data size of 100
    // reads 104 bytes.
    data.resize(size_t(dataSize) + 4);  // the data and its previous-tag-size field
    if (!reader.ReadExactly(data.data(), data.size())) return false;
    UnscrambleBuffer(sKey, iKeyPosition, data.data(), data.size());
    if (out.Write(tag, sizeof(tag)) != sizeof(tag)) return false;
    if (out.Write(data.data(), uint32_t(data.size())) != data.size()) return false;
  }
  // Writes go through CBufferedFileWriter, so success also depends on flushing what is still
  // buffered.
  return out.Flush();
}

std::u16string AlignSectionMarksToPictures(const SSectionSource& source, int32_t iFrameRate, int32_t& iStartFrame,
                                           int32_t& iEndFrame) {
  CExVarsFrame frame("SE::ASM");
  // Returns an empty note, with the marks unchanged, for media other than H.264 or when the index
  // or picture map cannot be loaded.
  if (source.sMediaType != "h264") return {};
  CFileAccess index;
  if (!index.Open(source.wsIndexPath, efomRead, true)) return {};
  const uint64_t period = H264FramePeriod(iFrameRate);
  CPictureMap map;
  if (!LoadPictureMap(index, source.uiIndexVersion,
                      IndexTimestampsCountPictures(source.sMediaType, source.uiIndexVersion, period), period, map))
    return {};
  std::u16string note;
  auto align = [&](int32_t& mark, const char16_t* name) {
    // Leaves alone marks outside the map, marks at or past the frame count (an end mark equal to
    // the count stays), and marks that already start a picture.
    if (mark < 0 || mark >= map.RecordCount() || mark >= source.iFrameCount || map.StartsPicture(mark)) return;
    const int32_t picture = map.PictureOfRecord(mark);
    const int32_t first = map.FirstRecordOfPicture(picture);
    // A mark is only ever moved back, never forward.
    if (first >= mark) return;
    // Pictures are numbered from 1 in the note. For example, mark 12 in picture index 4, whose
    // first record is 10, reads "Start point 12 lies inside picture 5; moved to its start, frame
    // 10."
    note += std::u16string(name) + u" point " + UTF8ToWide(std::to_string(mark)) + u" lies inside picture " +
            UTF8ToWide(std::to_string(picture + 1)) + u"; moved to its start, frame " +
            UTF8ToWide(std::to_string(first)) + u".\n";
    mark = first;
  };
  align(iStartFrame, u"Start");
  align(iEndFrame, u"End");
  // Drops the newline after the last line of the note.
  if (!note.empty()) note.pop_back();
  return note;
}

bool ReadSectionEndRecord(CFileAccess& index, uint32_t uiVersion, int32_t iFrameCount, int32_t iEndFrame,
                          uint64_t uiMediaSize, SIndexRecord& record, bool& bTrailingEndRecord) {
  bTrailingEndRecord = false;
  // An ordinary end mark has its own record in the index.
  if (iEndFrame < iFrameCount)
    return index.SetPosition(int64_t(IndexRecordPosition(uiVersion, iEndFrame))) &&
           ReadIndexRecord(index, uiVersion, record);
  SIndexRecord last;
  // When the end mark equals the frame count, the index's last record stands in for it if it is an
  // end record. The caller then copies one frame fewer.
  if (iFrameCount > 0 && index.SetPosition(int64_t(IndexRecordPosition(uiVersion, iFrameCount - 1))) &&
      ReadIndexRecord(index, uiVersion, last) && last.iType == irtEnd) {
    record = last;
    bTrailingEndRecord = true;
    return true;
  }
  // Otherwise it builds an end record at the media's size. The time stamp comes from `last`, which
  // keeps its default value when the last record could not be read.
  record = SIndexRecord();
  record.uiVersion = uiVersion;
  record.iType = irtEnd;
  record.uiOffset = uiMediaSize;
  record.uiTimestamp = last.uiTimestamp;
  return true;
}

SSectionResult ExtractSection(const SSectionSource& source, int32_t iStartFrame, int32_t iEndFrame,
                              const std::u16string& wsTargetPath, SProgress* pProgress) {
  CExVarsFrame frame("SE::ES");
  EXV_ATTACH(frame, iStartFrame, evtInt);
  EXV_ATTACH(frame, iEndFrame, evtInt);
  auto fail = [](const char16_t* message) { return SSectionResult{false, message}; };

  // The output goes under the pending file's temporary path and reaches wsTargetPath only through
  // Commit.
  CPendingFile pending(wsTargetPath);
  CFileAccess target, index, media;
  if (!target.Open(pending.TemporaryPath(), efomCreateAlways, false)) return fail(u"File creation failure!");
  if (!index.Open(source.wsIndexPath, efomRead, true)) return fail(u"Index open failure!");
  if (!media.Open(source.wsMediaPath, efomRead, true)) return fail(u"Media open failure!");

  SIndexRecord start, end;
  bool trailingEnd = false;
  if (!index.SetPosition(int64_t(IndexRecordPosition(source.uiIndexVersion, iStartFrame))))
    return fail(u"Set position failure (start)");
  if (!ReadIndexRecord(index, source.uiIndexVersion, start)) return fail(u"Read record failure (start)");
  if (iEndFrame < source.iFrameCount &&
      !index.SetPosition(int64_t(IndexRecordPosition(source.uiIndexVersion, iEndFrame))))
    return fail(u"Set position failure (end)");
  if (!ReadSectionEndRecord(index, source.uiIndexVersion, source.iFrameCount, iEndFrame, media.GetSize(), end,
                            trailingEnd))
    return fail(u"Read record failure (end)");
  // Both copy functions read from the media's current position, so it must be at the start
  // record's offset before copying.
  if (!media.SetPosition(int64_t(start.uiOffset))) return fail(u"Set position failure (start media)");

  // The bytes between the two offsets are what the copy reads, in both layouts.
  if (end.uiOffset > start.uiOffset) ProgressExpect(pProgress, int64_t(end.uiOffset - start.uiOffset));
  bool ok = true;
  if (!source.header.empty())
    ok = target.Write(source.header.data(), uint32_t(source.header.size())) == source.header.size();
  if (ok) {
    if (source.sMediaType == "flv") {
      // The end mark is exclusive, and a trailing end record is not a frame. For example, start 0
      // and end 10 = frame count with a trailing end record gives 9 tags.
      const int32_t tags = iEndFrame - iStartFrame - (trailingEnd ? 1 : 0);
      ok = tags > 0 && CopyFlvTags(media, start.uiOffset, target, tags, source.sKey, pProgress);
    } else {
      // An index whose end offset lies before its start offset describes no bytes.
      const int64_t count = end.uiOffset > start.uiOffset ? int64_t(end.uiOffset - start.uiOffset) : -1;
      ok = CopyMediaBytes(media, start.uiOffset, target, count, source.sKey, pProgress);
    }
  }
  // Closed before SectionHasContent, which reopens the file by its temporary path.
  target.Close();
  // A cancel is told apart from a failure and reported with bCancelled set and the cancel message.
  if (!ok && ProgressCancelled(pProgress)) return {false, kExportCancelledMessage, true};
  if (!ok) return fail(u"Section Extraction Failed");
  // Passes the header's size so that only the copied part is checked for content.
  if (!SectionHasContent(source.sMediaType, pending.TemporaryPath(), source.header.size()))
    return fail(kSectionNothingMessage);
  if (!pending.Commit()) return fail(u"Section Extraction Failed");
  return {true, u"Section Extraction Complete"};
}

std::u16string RemovePartialOutput(const std::u16string& wsOutputPath) {
  // Counts as removed when the output is absent or was deleted. A manifest that exists and fails
  // to delete also turns the result false; for example, output deleted but manifest kept gives the
  // not-removed message.
  bool removed = !FileExists(wsOutputPath) || DeleteFileWithLog(wsOutputPath);
  const std::u16string wsManifest = ManifestPathFor(wsOutputPath);
  if (FileExists(wsManifest)) removed = DeleteFileWithLog(wsManifest) && removed;
  return removed ? kExportCancelledMessage : kExportCancelledNotRemovedMessage;
}
