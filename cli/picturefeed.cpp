#include "cli/picturefeed.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "app/playback/loader.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/picturemap.h"
#include "app/recording/recordingstate.h"
#include "app/shell/pictureclock.h"
#include "foundation/fileaccess.h"
#include "app/crypto/sha256.h"  // HexText
#include "foundation/textutil.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace {

using Clock = std::chrono::steady_clock;
// The longest the player may take no input and give no picture before the decoding counts
// as stuck.
constexpr auto kStallLimit = std::chrono::seconds(60);

// Hands each frame to the player, waiting while its input is full.
class CPatientTarget : public IMediaStreamTarget {
 public:
  explicit CPatientTarget(IMediaStreamPlayer& player) : m_player(player) {}
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override {
    if (iSize <= 0) return true;  // nothing to hand over (two records at one offset)
    const auto start = Clock::now();
    while (!m_player.Write(pData, iSize, llTimestamp)) {
      if (Clock::now() - start > kStallLimit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void EndOfStream() override { m_player.EndOfStream(); }

 private:
  IMediaStreamPlayer& m_player;
};

// Counts the pictures on their way to the real listener, so that waiting can see progress.
class CCountingListener : public IDecodedPictureListener {
 public:
  explicit CCountingListener(IDecodedPictureListener& inner) : m_inner(inner) {}
  void OnDecodedPicture(const SDecodedPicture& picture) override {
    m_inner.OnDecodedPicture(picture);
    ++m_iCount;
  }
  int64_t Count() const { return m_iCount.load(); }

 private:
  IDecodedPictureListener& m_inner;
  std::atomic<int64_t> m_iCount{0};
};

// Writes every frame of the index, from the first record on, then the end of the stream.
std::string FeedRecording(CMediaFileSet& files, IMediaStreamTarget& target) {
  CRecordingState& state = files.GetState();
  const int32_t count = state.m_iFrameCount.load();
  if (count <= 0 || !files.SetPositionByFrameIndex(0) || !files.ReadNextIndexRecord())
    return "cannot read the frame index";
  uint64_t previous = state.m_currentRecord.uiOffset;
  const int64_t mediaSize = state.m_iMediaFileSize;
  for (int32_t n = 1; n < count; ++n) {
    if (!files.ReadNextIndexRecord()) return "cannot read record " + std::to_string(n) + " of the index";
    const SIndexRecord record = state.m_currentRecord;
    if (record.uiOffset < previous) continue;  // out of order: passed over, as in playing
    const uint64_t length = record.uiOffset - previous;
    if (length > static_cast<uint64_t>(INT32_MAX) || static_cast<int64_t>(length) > mediaSize) continue;
    if (!files.ReadFrame(previous, static_cast<uint32_t>(length), &target))
      return "cannot read or hand over the frame before record " + std::to_string(n);
    previous = record.uiOffset;
    if (record.iType == irtEnd) break;
  }
  target.EndOfStream();
  return {};
}

}  // namespace

std::string PictureMd5Hex(const SDecodedPicture& picture) {
  uint8_t md5[16];
  av_md5_sum(md5, picture.pData, picture.iDataSize);
  return HexText(md5, sizeof md5);
}

void CPictureMd5List::OnDecodedPicture(const SDecodedPicture& picture) { m_vMd5s.push_back(PictureMd5Hex(picture)); }

std::string SPictureClock::ClockText(int32_t k) const {
  if (k < 0) return {};
  int64_t offset;
  const int32_t known = static_cast<int32_t>(vOffsetsUs.size());
  if (k < known) {
    offset = vOffsetsUs[static_cast<size_t>(k)];
  } else {
    const int64_t rate = iFrameRate > 0 ? iFrameRate : 25;
    offset = (known ? vOffsetsUs.back() : 0) + static_cast<int64_t>(k - (known ? known - 1 : 0)) * 1000000 / rate;
  }
  return WideToUTF8(ClockTimeText(wsStartingTime, offset));
}

SPictureClock ReadPictureClock(CMediaFileSet& files) {
  CRecordingState& state = files.GetState();
  SPictureClock clock;
  clock.wsStartingTime = state.m_wsStartingTime;
  clock.iFrameRate = state.m_iFrameRate.load();
  const int32_t count = state.m_iFrameCount.load();
  if (count <= 0 || !files.SetPositionByFrameIndex(0)) return clock;
  std::vector<SIndexRecord> records(static_cast<size_t>(count));
  for (SIndexRecord& record : records)
    if (!files.ReadIndexRecord(record)) return clock;
  // Picture k's time is the time stamp of its last record (before it may come FLV sound
  // tags or H.264 parameter sets), counted from the first record's.
  const uint64_t period = H264FramePeriod(clock.iFrameRate);
  const CPictureMap map = CPictureMap::Build(
      records, IndexTimestampsCountPictures(state.m_sMediaType, records[0].uiVersion, period), period);
  for (int32_t k = 0; k < map.PictureCount(); ++k) {
    int32_t last = std::min(map.FirstRecordOfPicture(k + 1), count) - 1;
    if (records[static_cast<size_t>(last)].iType == irtEnd) --last;  // no picture's record
    const SIndexRecord& own = records[static_cast<size_t>(std::max(last, map.FirstRecordOfPicture(k)))];
    clock.vOffsetsUs.push_back(PictureOffsetMicroseconds(state.m_bIndexHasTimestamps, k, own.uiTimestamp,
                                                         records[0].uiTimestamp, clock.iFrameRate)
                                   .value_or(0));
  }
  clock.bRead = true;
  return clock;
}

namespace {

// A new player of the module named "Lumetra Engine" in the program's folder, set up to decode
// without a window, without sound and without waiting; `feed` writes the input. Waits until
// every picture has been decoded and handed to `listener`.
std::string DecodePictures(const std::string& format, int32_t frameRate, const std::string& header,
                           const std::function<std::string(IMediaStreamTarget&)>& feed,
                           IDecodedPictureListener& listener) {
  PlayerLibraryList libraries;
  const int32_t index = libraries.FindByName(kLumetraLibraryName);
  if (index < 0) return "the player module Lumetra.mpl was not found beside the program";
  if (libraries[index].GetInterfaceRevision() < kPlayerInterfacePictureReport)
    return "the player module cannot report decoded pictures";
  IMediaStreamPlayer* player = libraries[index].CreatePlayer();
  if (player == nullptr) return "the player module made no player";
  player->AddRef();
  CCountingListener counting(listener);
  player->SetLogger(nullptr);
  player->SetOptions(mpoWithoutSound);
  player->SetInput(nullptr, format.c_str());
  player->SetFrameRate(static_cast<double>(frameRate));
  player->SetSpeed(1.0);
  player->SetVisualLocation(nullptr, 0, 0, 0, 0);  // no window: nothing is drawn or waited for
  player->SetStreamHeader(header.data(), static_cast<int32_t>(header.size()));
  player->SetDecodedPictureListener(&counting);
  std::string error;
  if (!player->Start()) error = "the player did not start";
  CPatientTarget target(*player);
  if (error.empty()) error = feed(target);
  // Everything written is decoded once the player holds nothing any more.
  auto lastChange = Clock::now();
  int64_t lastPictures = -1, lastBuffered = -1;
  while (error.empty()) {
    const int64_t buffered = player->GetBufferedBytes();
    if (buffered == 0) break;
    const int64_t pictures = counting.Count();
    if (pictures != lastPictures || buffered != lastBuffered) {
      lastPictures = pictures;
      lastBuffered = buffered;
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange > kStallLimit) {
      error = "the player stopped decoding";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  player->Stop();
  player->SetDecodedPictureListener(nullptr);
  player->Close();
  player->Release();
  return error;
}

}  // namespace

std::string DecodeRecordingPictures(CMediaFileSet& files, IDecodedPictureListener& listener) {
  CRecordingState& state = files.GetState();
  return DecodePictures(
      state.m_sMediaType, state.m_iFrameRate.load(), files.GetStreamHeader(),
      [&](IMediaStreamTarget& target) { return FeedRecording(files, target); }, listener);
}

std::string DecodeFilePictures(const std::u16string& path, const std::string& format,
                               IDecodedPictureListener& listener) {
  CFileAccess file;
  if (!file.Open(path, efomRead, true)) return "cannot open " + WideToUTF8(path);
  return DecodePictures(
      format, 25, {},
      [&](IMediaStreamTarget& target) -> std::string {
        std::vector<uint8_t> chunk(65536);
        for (;;) {
          const uint32_t n = file.Read(chunk.data(), static_cast<uint32_t>(chunk.size()));
          if (n == 0) break;
          if (!target.Write(chunk.data(), static_cast<int32_t>(n), 0)) return "the player took no more input";
        }
        target.EndOfStream();
        return {};
      },
      listener);
}
