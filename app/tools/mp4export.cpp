/*
 * Exports an H.264 or FLV recording, whole or as a section of pictures, as an MP4 written through
 * libavformat. ExportMp4File reserves a temporary file beside the target, digests the source when
 * asked, hands the work to ExportH264 or ExportFlvRecording, and renames the file into place only
 * when the export is done. The H.264 path walks the stored media several times through the
 * recording store's connection; each walk turns it into an FLV tag stream that CFlvTagSink splits
 * back into video tags, and the ADTS audio from CAdtsAudio is interleaved by time. The FLV path
 * demuxes the file through CUnscrambledInput and remuxes its packets, moving a section's time
 * stamps to start at 0. RunMp4Export then writes the provenance manifest and deletes the MP4 when
 * that fails.
 */
#include "app/tools/mp4export.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/recording/connection.h"
#include "app/recording/decryption.h"
#include "app/recording/flvtags.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/picturemap.h"
#include "app/recording/recordingstate.h"
#include "app/tools/flvexport.h"
#include "app/tools/integrity.h"
#include "app/tools/manifest.h"
#include "app/tools/sectionextraction.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "foundation/threads.h"

namespace {

// Size of the I/O buffer each CUnscrambledInput gives libavformat, so every ReadPacket call asks
// for at most this many bytes.
constexpr int kAvioBlock = 256 * 1024;

// The buffer starts zeroed, so the returned text is a terminated string even when av_strerror
// writes nothing into it.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// A media file read by libavformat through its own I/O: the bytes are unscrambled with the
// key of their file offset, counted in the progress, and the read stops when it is cancelled.
class CUnscrambledInput {
 public:
  // A file that cannot be opened is reported through IsOpen, not by throwing; Context must not be
  // used then.
  CUnscrambledInput(const std::u16string& wsPath, std::string sKey, SProgress* pProgress)
      : m_sKey(std::move(sKey)), m_pProgress(pProgress) {
    m_bOpen = m_file.Open(wsPath, efomRead, true);
  }
  // The buffer is freed through the context's own field, because libavio may have replaced the one
  // it was given; the context is freed after it.
  ~CUnscrambledInput() {
    if (m_pContext) {
      av_freep(&m_pContext->buffer);
      avio_context_free(&m_pContext);
    }
  }
  bool IsOpen() const { return m_bOpen; }
  int64_t Size() { return int64_t(m_file.GetSize()); }

  // Created on the first call and returned unchanged afterwards: a read-only context whose
  // callbacks get this object as their opaque pointer. When the context cannot be allocated the
  // buffer is released and null is returned, so a later call tries again.
  AVIOContext* Context() {
    if (m_pContext == nullptr) {
      auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBlock));
      if (buffer == nullptr) return nullptr;
      m_pContext = avio_alloc_context(buffer, kAvioBlock, 0, this, &CUnscrambledInput::ReadPacket, nullptr,
                                      &CUnscrambledInput::Seek);
      if (m_pContext == nullptr) av_free(buffer);
    }
    return m_pContext;
  }

 private:
  // Cancellation is checked before every read and answered with AVERROR_EXIT, which ends the
  // demuxer's work. The key position comes from m_iPosition before it advances, so the bytes are
  // unscrambled by their file offset even after a seek: a 4096-byte read at offset 8192 uses the
  // key position of 8192, and the next read that of 12288.
  static int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<CUnscrambledInput*>(opaque);
    if (ProgressCancelled(self->m_pProgress)) return AVERROR_EXIT;
    const uint32_t got = self->m_file.Read(buf, uint32_t(size));
    // A read that returns no bytes is taken as the end of the file.
    if (got == 0) return AVERROR_EOF;
    int32_t position = KeyPositionForOffset(uint64_t(self->m_iPosition), int32_t(self->m_sKey.size()));
    UnscrambleBuffer(self->m_sKey, position, buf, got);
    self->m_iPosition += got;
    ProgressAdd(self->m_pProgress, got);
    return int(got);
  }
  // The AVSEEK_FORCE bit is masked off before the switch; AVSEEK_SIZE answers the file size
  // without moving. Every successful seek updates m_iPosition, so ReadPacket's key position
  // follows the file: SEEK_CUR with -10 at offset 100 moves to 90.
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<CUnscrambledInput*>(opaque);
    const int64_t size = int64_t(self->m_file.GetSize());
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = self->m_iPosition + offset; break;
      case SEEK_END: target = size + offset; break;
      default: return AVERROR(EINVAL);
    }
    // A negative target or a failed move returns EIO and leaves m_iPosition where it was.
    if (target < 0 || !self->m_file.SetPosition(target)) return AVERROR(EIO);
    self->m_iPosition = target;
    return target;
  }

  CFileAccess m_file;
  std::string m_sKey;
  SProgress* m_pProgress;
  bool m_bOpen = false;
  // Offset of the next byte to be read; this, not the file object, decides the key position.
  int64_t m_iPosition = 0;
  AVIOContext* m_pContext = nullptr;
};

// A demuxer over a CUnscrambledInput of a forced format ("flv", "aac").
class CDemuxer {
 public:
  // The format context is closed before the members are destroyed, so the input's AVIO context,
  // freed with m_pInput, outlives every use libavformat makes of it.
  ~CDemuxer() { avformat_close_input(&m_pFormat); }
  // The order matters: the input opens, the format context gets it as pb, and the custom-I/O flag
  // keeps libavformat from closing that pb itself. The format is forced and no URL is given,
  // because every byte comes through the callbacks. Stream info is read so that the codec
  // parameters are filled before streams are mapped. Meant to be called once per object.
  bool Open(const std::u16string& wsPath, const std::string& sKey, const char* pszFormat, SProgress* pProgress,
            std::string& sError) {
    m_pInput = std::make_unique<CUnscrambledInput>(wsPath, sKey, pProgress);
    if (!m_pInput->IsOpen()) {
      sError = WideToUTF8(wsPath) + " cannot be opened";
      return false;
    }
    m_pFormat = avformat_alloc_context();
    if (m_pFormat == nullptr || m_pInput->Context() == nullptr) {
      sError = "out of memory";
      return false;
    }
    m_pFormat->pb = m_pInput->Context();
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    int ret = avformat_open_input(&m_pFormat, nullptr, av_find_input_format(pszFormat), nullptr);
    if (ret >= 0) ret = avformat_find_stream_info(m_pFormat, nullptr);
    if (ret < 0) {
      sError = WideToUTF8(wsPath) + " cannot be read as " + pszFormat + ": " + AvError(ret);
      return false;
    }
    return true;
  }
  AVFormatContext* Format() const { return m_pFormat; }
  int64_t Size() { return m_pInput ? m_pInput->Size() : 0; }
  // The first stream of the type, -1 when none.
  int Stream(AVMediaType type) const {
    for (unsigned i = 0; i < m_pFormat->nb_streams; ++i)
      if (m_pFormat->streams[i]->codecpar->codec_type == type) return int(i);
    return -1;
  }

 private:
  std::unique_ptr<CUnscrambledInput> m_pInput;
  AVFormatContext* m_pFormat = nullptr;
};

// Lets PacketPtr release a packet, with any data it still references, through av_packet_free.
struct SPacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, SPacketDeleter>;

// The MP4 being written, under the pending file's temporary name.
class CMp4Output {
 public:
  ~CMp4Output() { Close(); }
  // Only sets up the MP4 muxer for the path; the file itself is opened in Begin, so streams and
  // metadata are added in between.
  bool Create(const std::u16string& wsPath, std::string& sError) {
    m_sPath = WideToUTF8(wsPath);
    const int ret = avformat_alloc_output_context2(&m_pFormat, nullptr, "mp4", m_sPath.c_str());
    if (ret < 0 || m_pFormat == nullptr) {
      sError = "the MP4 writer cannot be set up: " + AvError(ret);
      return false;
    }
    return true;
  }
  AVFormatContext* Format() const { return m_pFormat; }
  // The codec tag is cleared so the MP4 muxer chooses its own instead of keeping the source
  // container's. The time base is only a request: writing the header may change it, which is why
  // packets are rescaled to stream->time_base at write time.
  AVStream* AddStream(const AVCodecParameters* pParameters, AVRational timeBase) {
    AVStream* stream = avformat_new_stream(m_pFormat, nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, pParameters) < 0) return nullptr;
    stream->codecpar->codec_tag = 0;
    stream->time_base = timeBase;
    return stream;
  }
  // creation_time and source_sha256 are set only when known; device_id is always written.
  void SetMetadata(const SMp4ExportRequest& request) {
    if (!request.sCreationTime.empty()) av_dict_set(&m_pFormat->metadata, "creation_time", request.sCreationTime.c_str(), 0);
    av_dict_set(&m_pFormat->metadata, "device_id", std::to_string(request.iDeviceID).c_str(), 0);
    if (!request.sSourceSha256.empty())
      av_dict_set(&m_pFormat->metadata, "source_sha256", request.sSourceSha256.c_str(), 0);
  }
  // Must follow every AddStream and SetMetadata call, since the header fixes the tracks; the file
  // is opened here.
  bool Begin(std::string& sError) {
    int ret = avio_open(&m_pFormat->pb, m_sPath.c_str(), AVIO_FLAG_WRITE);
    if (ret >= 0) {
      AVDictionary* options = nullptr;
      // The index at the front, so that a player can start before the file is read whole;
      // the device ID and the digest are written as metadata tags of their own.
      av_dict_set(&options, "movflags", "+faststart+use_metadata_tags", 0);
      ret = avformat_write_header(m_pFormat, &options);
      av_dict_free(&options);
    }
    if (ret < 0) sError = "the MP4 cannot be written: " + AvError(ret);
    return ret >= 0;
  }
  // Packets are buffered and ordered by dts across the tracks; the muxer takes the packet's
  // reference, leaving it empty for the caller.
  bool Write(AVPacket* pPacket, std::string& sError) {
    const int ret = av_interleaved_write_frame(m_pFormat, pPacket);
    if (ret < 0) sError = "the MP4 cannot be written: " + AvError(ret);
    return ret >= 0;
  }
  // The trailer writes the index (moved to the front by faststart); the file is closed either way,
  // and a close error is reported only when the trailer succeeded.
  bool Finish(std::string& sError) {
    int ret = av_write_trailer(m_pFormat);
    const int closed = avio_closep(&m_pFormat->pb);
    if (ret >= 0) ret = closed;
    if (ret < 0) sError = "the MP4 cannot be written: " + AvError(ret);
    return ret >= 0;
  }
  // Without Finish the file is left unfinished (the caller's pending file removes it).
  void Close() {
    // After Finish pb is already null, so only the context is freed.
    if (m_pFormat == nullptr) return;
    if (m_pFormat->pb) avio_closep(&m_pFormat->pb);
    avformat_free_context(m_pFormat);
    m_pFormat = nullptr;
  }

 private:
  std::string m_sPath;
  AVFormatContext* m_pFormat = nullptr;
};

// The first key picture at or before `first` (0 when there is none before it).
int32_t KeyPictureAtOrBefore(const std::vector<bool>& vKey, int32_t first) {
  // The start is clamped to the last entry, and an empty list never enters the loop. With flags
  // {key, -, -, key, -}: first 4 gives 3, first 2 gives 0, first 9 gives 3.
  for (int32_t i = std::min<int32_t>(first, int32_t(vKey.size()) - 1); i >= 0; --i)
    if (vKey[size_t(i)]) return i;
  return 0;
}

// Reads an FLV tag stream written to it (by the FLV export's walk) and hands every video tag
// to a function: whether it is an AVC sequence header, the key-frame flag and the data after
// the five AVC bytes. A function's false fails the write.
class CFlvTagSink : public IFileWriter {
 public:
  using Handler = std::function<bool(bool bSequenceHeader, bool bKey, const uint8_t* pData, size_t size)>;
  explicit CFlvTagSink(Handler handler) : m_handler(std::move(handler)) {}

  // Bytes collect in m_pending until a whole tag is there; the file header is skipped once, each
  // complete tag is handled and dropped, and a partial tag waits for the next call. Returning
  // count tells the walk the write succeeded; returning 0 when the handler refuses fails it. In
  // the video data, the high nibble of the first byte is the frame type (1 is a key frame) and the
  // second byte 0 marks a sequence header.
  uint32_t Write(const void* pData, uint32_t count) override {
    const auto* p = static_cast<const uint8_t*>(pData);
    m_pending.insert(m_pending.end(), p, p + count);
    size_t used = 0;
    if (!m_bFileHeaderSeen) {
      // Nothing is parsed until the whole file header has arrived.
      if (m_pending.size() < flv::kFileHeaderSize) return count;
      used = flv::kFileHeaderSize;
      m_bFileHeaderSeen = true;
    }
    while (m_pending.size() - used >= flv::kTagHeaderSize) {
      const uint8_t* tag = m_pending.data() + used;
      const size_t dataSize = flv::TagDataSize(tag);
      // A tag not yet wholly buffered stops the loop and stays pending.
      if (m_pending.size() - used < flv::TagTotalSize(tag)) break;
      if (flv::TagType(tag) == flv::kVideoTag && dataSize >= 5) {
        const uint8_t* data = tag + flv::kTagHeaderSize;
        if (!m_handler(data[1] == 0, (data[0] >> 4) == 1, data + 5, dataSize - 5)) return 0;
      }
      used += flv::TagTotalSize(tag);
    }
    // The handled bytes are removed once per call rather than tag by tag.
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(used));
    return count;
  }
  bool Flush() override { return true; }

 private:
  Handler m_handler;
  std::vector<uint8_t> m_pending;
  bool m_bFileHeaderSeen = false;
};

// The units of an AVC decoder configuration record in length-prefixed form (for a picture
// whose parameter sets differ from the track's).
std::vector<uint8_t> ConfigurationUnits(const uint8_t* p, size_t size) {
  std::vector<uint8_t> units;
  if (size < 6) return units;
  size_t at = 5;
  for (int list = 0; list < 2 && at < size; ++list) {
    int count = list == 0 ? (p[at] & 0x1F) : p[at];
    ++at;
    while (count-- > 0 && at + 2 <= size) {
      const size_t length = (size_t(p[at]) << 8) | p[at + 1];
      at += 2;
      if (at + length > size) return units;
      const uint8_t prefix[4] = {0, 0, uint8_t(length >> 8), uint8_t(length)};
      units.insert(units.end(), prefix, prefix + 4);
      units.insert(units.end(), p + at, p + at + length);
      at += length;
    }
  }
  return units;
}

// The audio of an H.264 recording, from its ADTS file: packets handed out in order with their
// time in samples from the start of the file.
class CAdtsAudio {
 public:
  // The demuxer is forced to "aac"; no audio stream or an unknown sample rate fails, since every
  // time stamp is counted in samples.
  bool Open(const std::u16string& wsPath, const std::string& sKey, SProgress* pProgress, std::string& sError) {
    if (!m_demuxer.Open(wsPath, sKey, "aac", pProgress, sError)) return false;
    m_iStream = m_demuxer.Stream(AVMEDIA_TYPE_AUDIO);
    if (m_iStream < 0 || m_demuxer.Format()->streams[m_iStream]->codecpar->sample_rate <= 0) {
      sError = WideToUTF8(wsPath) + " holds no AAC audio";
      return false;
    }
    m_packet.reset(av_packet_alloc());
    return m_packet != nullptr;
  }
  const AVCodecParameters* Parameters() const { return m_demuxer.Format()->streams[m_iStream]->codecpar; }
  int SampleRate() const { return Parameters()->sample_rate; }
  // The next packet (its pts set to its first sample); false at the end.
  bool Next(AVPacket*& pPacket, int& iError) {
    iError = 0;
    for (;;) {
      av_packet_unref(m_packet.get());
      const int ret = av_read_frame(m_demuxer.Format(), m_packet.get());
      if (ret < 0) {
        // The end of the file ends quietly; any other read error is passed back in iError.
        if (ret != AVERROR_EOF) iError = ret;
        return false;
      }
      // Packets of other streams and empty packets are skipped without advancing the sample count.
      if (m_packet->stream_index != m_iStream || m_packet->size == 0) continue;
      const AVStream* stream = m_demuxer.Format()->streams[m_iStream];
      int64_t samples = m_packet->duration > 0
                            ? av_rescale_q(m_packet->duration, stream->time_base, AVRational{1, SampleRate()})
                            : 1024;
      m_packet->pts = m_packet->dts = m_iSamples;
      m_packet->duration = samples;
      m_iSamples += samples;
      pPacket = m_packet.get();
      return true;
    }
  }

 private:
  CDemuxer m_demuxer;
  int m_iStream = -1;
  PacketPtr m_packet;
  int64_t m_iSamples = 0;
};

// The picture size (after cropping) as FFmpeg's decoder reads it from the parameter sets
// when it is given the first picture: the MP4 writer wants it in the track header.
void PictureSize(AVCodecParameters* pParameters, const uint8_t* pPicture, size_t size) {
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  AVPacket* packet = av_packet_alloc();
  if (context && packet && avcodec_parameters_to_context(context, pParameters) >= 0 &&
      avcodec_open2(context, decoder, nullptr) >= 0 && av_new_packet(packet, int(size)) >= 0) {
    std::copy(pPicture, pPicture + size, packet->data);
    avcodec_send_packet(context, packet);
    pParameters->width = context->width;
    pParameters->height = context->height;
  }
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

// A result carrying only the outcome and the reason.
SMp4ExportResult Failed(std::string sError, EWorkOutcome eOutcome = ewoFailed) {
  SMp4ExportResult result;
  result.eOutcome = eOutcome;
  result.sError = std::move(sError);
  return result;
}

// A missing or non-positive frame rate is taken as 25 pictures a second.
int32_t FrameRateOf(int32_t iFrameRate) { return iFrameRate > 0 ? iFrameRate : 25; }

// Reads the media through the recording store's connection (unscrambled), as the FLV export does.
template <typename Walk>
bool WalkH264(const SMp4ExportRequest& request, Walk walk) {
  CFileAccess media;
  if (!media.Open(request.wsMediaPath, efomRead, true)) return false;
  auto* raw = new AutoDeleteThreadObjectImpl<CFileConnection>();
  CStickyRef<AutoDeleteThreadObjectImpl<CFileConnection>> connection(raw);
  connection->AttachFile(&media);
  if (!request.sKey.empty()) connection->SetKey(request.sKey);
  bool ok;
  {
    CBufferedConnectionReader reader(connection.Get());
    ok = walk(reader);
  }
  connection->Disconnect();
  return ok;
}

// Up to three walks over the media: one for the composition offsets and the picture count, one for
// the key flags when the section starts after picture 0, and the writing walk. The tracks and the
// header wait for the first picture written, because the track needs the configuration record and
// picture size that arrive within the stream.
SMp4ExportResult ExportH264(const SMp4ExportRequest& request, const std::u16string& wsTemporary, SProgress* pProgress) {
  const int32_t rate = FrameRateOf(request.iFrameRate);
  // First walk: the composition offsets (and so the picture count) and the key pictures.
  std::vector<int32_t> composition;
  if (!WalkH264(request, [&](CBufferedConnectionReader& reader) {
        return CollectFlvCompositionFrames(reader, rate, composition, pProgress);
      }))
    return ProgressCancelled(pProgress) ? Failed("cancelled", ewoCancelled)
                                        : Failed(WideToUTF8(request.wsMediaPath) + " cannot be read");
  SMp4ExportResult result;
  result.iPictureCount = int32_t(composition.size());
  // A negative end means the recording's end, and the end never passes the count: with 100
  // pictures, 150 or -1 gives 100.
  const int32_t end = request.iEndPicture < 0 ? result.iPictureCount
                                              : std::min<int32_t>(request.iEndPicture, result.iPictureCount);
  // Also catches a first picture at or beyond the recording's end.
  if (request.iFirstPicture >= end) return Failed("the section holds no picture", ewoNothing);

  CAdtsAudio audio;
  const bool bAudio = !request.wsAudioPath.empty();
  std::string sError;
  if (bAudio && !audio.Open(request.wsAudioPath, request.sKey, pProgress, sError)) return Failed(sError);

  CMp4Output output;
  if (!output.Create(wsTemporary, sError)) return Failed(sError);
  output.SetMetadata(request);
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  std::vector<uint8_t> configuration, sentConfiguration;
  PacketPtr packet(av_packet_alloc());
  int32_t picture = 0, first = -1;
  // Audio bounds in samples: audio before audioStart is dropped, and audio at or after audioEnd
  // ends the audio; INT64_MAX means none ends it.
  int64_t audioStart = 0, audioEnd = INT64_MAX;
  AVPacket* pending = nullptr;  // the next audio packet not yet written
  bool audioLeft = bAudio;

  // Audio up to (not including) sample `until`, interleaved before the video at that time.
  auto writeAudio = [&](int64_t until) {
    while (audioLeft) {
      int error = 0;
      if (pending == nullptr && !audio.Next(pending, error)) {
        audioLeft = false;
        if (error != 0) {
          sError = "the audio cannot be read: " + AvError(error);
          return false;
        }
        break;
      }
      if (pending->pts >= until || pending->pts >= audioEnd) {
        if (pending->pts >= audioEnd) audioLeft = false;
        break;
      }
      AVPacket* p = pending;
      pending = nullptr;
      // Audio before the section is dropped; the reused packet is released by the next read.
      if (p->pts < audioStart) continue;
      p->pts = p->dts = p->pts - audioStart;
      p->stream_index = audioStream->index;
      p->pos = -1;
      av_packet_rescale_ts(p, AVRational{1, audio.SampleRate()}, audioStream->time_base);
      if (!output.Write(p, sError)) return false;
      ++result.iAudioPackets;
    }
    return true;
  };
  // Picture count to samples, rounded to nearest: at 25 pictures a second and 48000 Hz, picture 50
  // is sample 96000.
  auto samplesAt = [&](int64_t pictures) { return av_rescale(pictures, audio.SampleRate(), rate); };

  // A section that does not start at 0 begins at the key picture at or before its first:
  // a walk up to that picture learns the key flags. The writing walk only counts the
  // pictures before it.
  std::vector<bool> keys;
  {
    // The handler refuses once the flag of picture iFirstPicture is recorded, so keys holds
    // iFirstPicture + 1 flags and the walk ends early; its result is therefore ignored, and only
    // cancellation is checked. With iFirstPicture 10 the walk stops after 11 pictures.
    if (request.iFirstPicture > 0) {
      CFlvTagSink flags([&](bool bHeader, bool bKey, const uint8_t*, size_t) {
        if (!bHeader) keys.push_back(bKey);
        return int32_t(keys.size()) <= request.iFirstPicture;  // stop after the first asked for
      });
      WalkH264(request, [&](CBufferedConnectionReader& reader) {
        return WriteFlvFromH264(reader, rate, flags, pProgress, &composition);
      });
      if (ProgressCancelled(pProgress)) return Failed("cancelled", ewoCancelled);
      // The section is widened back to the nearest key picture so that it can be decoded; with
      // none before, picture 0.
      first = KeyPictureAtOrBefore(keys, request.iFirstPicture);
    } else {
      first = 0;
    }
  }
  bool stopped = false;  // the section's end was passed: the walk is ended on purpose
  // Sequence headers only update the configuration. Pictures are numbered in stream order; those
  // before first are counted and dropped, and the first at or past end refuses the write, flagged
  // by stopped so the walk's false is not taken as a failure.
  CFlvTagSink sink([&](bool bHeader, bool bKey, const uint8_t* pData, size_t size) {
    if (bHeader) {
      configuration.assign(pData, pData + size);
      return true;
    }
    const int32_t index = picture++;
    if (index < first) return true;
    if (index >= end) {
      stopped = true;
      return false;
    }
    // The first written picture sets up the tracks. The extradata gets zeroed padding as
    // libavcodec expects and holds the last sequence header seen, or nothing when none came yet.
    if (videoStream == nullptr) {
      AVCodecParameters* parameters = avcodec_parameters_alloc();
      parameters->codec_type = AVMEDIA_TYPE_VIDEO;
      parameters->codec_id = AV_CODEC_ID_H264;
      parameters->extradata = static_cast<uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::copy(configuration.begin(), configuration.end(), parameters->extradata);
      parameters->extradata_size = int(configuration.size());
      PictureSize(parameters, pData, size);
      videoStream = output.AddStream(parameters, AVRational{1, rate});
      avcodec_parameters_free(&parameters);
      if (videoStream == nullptr) return false;
      videoStream->avg_frame_rate = AVRational{rate, 1};
      sentConfiguration = configuration;
      if (bAudio) {
        audioStream = output.AddStream(audio.Parameters(), AVRational{1, audio.SampleRate()});
        if (audioStream == nullptr) return false;
        // The audio starts at the first written picture's time. audioEnd is set only when the
        // section ends before the recording, so otherwise the audio runs to its file's end.
        audioStart = samplesAt(first);
        if (request.iEndPicture >= 0 && end < result.iPictureCount) audioEnd = samplesAt(end);
      }
      if (!output.Begin(sError)) return false;
    }
    // Audio up to this picture's time is written before the picture: picture 50 at 25 a second and
    // 48000 Hz writes audio below sample 96000.
    if (bAudio && !writeAudio(samplesAt(index))) return false;
    // The first picture after a change of parameter sets carries the new ones in front of its
    // units (the track's configuration is the first picture's).
    std::vector<uint8_t> data;
    if (configuration != sentConfiguration) {
      data = ConfigurationUnits(configuration.data(), configuration.size());
      sentConfiguration = configuration;
    }
    data.insert(data.end(), pData, pData + size);
    // The packet is filled afresh for every picture, after the previous one was released.
    if (av_new_packet(packet.get(), int(data.size())) < 0) return false;
    std::copy(data.begin(), data.end(), packet->data);
    packet->stream_index = videoStream->index;
    // dts counts pictures from 0 at the first written one; pts adds the picture's composition
    // offset from the first walk. With first 40, index 42 and offset 2: dts 2, pts 4, then
    // rescaled to the track's time base.
    packet->dts = index - first;
    packet->pts = packet->dts + composition[size_t(index)];
    packet->duration = 1;
    if (bKey) packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet.get(), AVRational{1, rate}, videoStream->time_base);
    const bool written = output.Write(packet.get(), sError);
    av_packet_unref(packet.get());
    return written;
  });
  // False when the sink stopped the walk on purpose, a write failed, or the media could not be
  // read.
  const bool walked = WalkH264(request, [&](CBufferedConnectionReader& reader) {
    return WriteFlvFromH264(reader, rate, sink, pProgress, &composition);
  });
  if (ProgressCancelled(pProgress)) return Failed("cancelled", ewoCancelled);
  // A failure without its own reason is taken as an unreadable source.
  if (!walked && !stopped) return Failed(sError.empty() ? WideToUTF8(request.wsMediaPath) + " cannot be read" : sError);
  // No picture reached the sink, so the header was never written.
  if (videoStream == nullptr) return Failed("the section holds no picture", ewoNothing);
  // The rest of the audio, up to audioEnd or the file's end, goes in before the trailer.
  if (bAudio && !writeAudio(audioEnd)) return Failed(sError);
  if (!output.Finish(sError)) return Failed(sError);
  result.eOutcome = ewoDone;
  result.iFirstWritten = first;
  // picture counts every picture the sink saw, so a walk that ends before end reports where it
  // ended.
  result.iEndWritten = std::min(end, picture);
  return result;
}

// For a section, a first demuxing pass records each video packet's key flag and dts; the second
// pass remuxes the first video and first audio stream. Progress counts both passes.
SMp4ExportResult ExportFlvRecording(const SMp4ExportRequest& request, const std::u16string& wsTemporary,
                                    SProgress* pProgress) {
  std::string sError;
  SMp4ExportResult result;
  // With a section, a first read learns the pictures' key flags and times.
  std::vector<bool> keys;
  std::vector<int64_t> times;
  const bool section = request.iFirstPicture > 0 || request.iEndPicture >= 0;
  if (section) {
    CDemuxer demuxer;
    if (!demuxer.Open(request.wsMediaPath, request.sKey, "flv", pProgress, sError)) return Failed(sError);
    const int video = demuxer.Stream(AVMEDIA_TYPE_VIDEO);
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(demuxer.Format(), packet.get()) >= 0) {
      if (packet->stream_index == video && packet->size > 0) {
        // Times are the packets' dts in the video stream's time base.
        keys.push_back(packet->flags & AV_PKT_FLAG_KEY);
        times.push_back(packet->dts);
      }
      av_packet_unref(packet.get());
    }
    // Cancellation shows up as a failed read that ends the loop, so it is checked here.
    if (ProgressCancelled(pProgress)) return Failed("cancelled", ewoCancelled);
  }
  CDemuxer demuxer;
  if (!demuxer.Open(request.wsMediaPath, request.sKey, "flv", pProgress, sError)) return Failed(sError);
  AVFormatContext* input = demuxer.Format();
  const int video = demuxer.Stream(AVMEDIA_TYPE_VIDEO);
  const int audio = demuxer.Stream(AVMEDIA_TYPE_AUDIO);
  if (video < 0) return Failed("the recording holds no picture", ewoNothing);

  // The whole recording keeps its time stamps; a section is moved to start at 0.
  int32_t first = 0, end = -1;
  int64_t startTime = section ? AV_NOPTS_VALUE : 0, endTime = INT64_MAX;  // in the video stream's time base
  if (section) {
    result.iPictureCount = int32_t(keys.size());
    end = request.iEndPicture < 0 ? result.iPictureCount : std::min(request.iEndPicture, result.iPictureCount);
    if (request.iFirstPicture >= end) return Failed("the section holds no picture", ewoNothing);
    // The window is [times[first], times[end]) in the video time base; a section reaching the
    // recording's end has no upper bound.
    first = KeyPictureAtOrBefore(keys, request.iFirstPicture);
    startTime = times[size_t(first)];
    if (end < result.iPictureCount) endTime = times[size_t(end)];
  }

  CMp4Output output;
  if (!output.Create(wsTemporary, sError)) return Failed(sError);
  output.SetMetadata(request);
  // Input stream index to output stream; other streams stay null and their packets are dropped.
  std::vector<AVStream*> mapped(input->nb_streams, nullptr);
  for (int index : {video, audio}) {
    if (index < 0) continue;
    AVStream* in = input->streams[index];
    mapped[size_t(index)] = output.AddStream(in->codecpar, in->time_base);
    if (mapped[size_t(index)] == nullptr) return Failed("the MP4 writer cannot be set up");
  }
  if (!output.Begin(sError)) return Failed(sError);
  const AVRational videoBase = input->streams[video]->time_base;

  PacketPtr packet(av_packet_alloc());
  int32_t picture = 0;
  int ret;
  while ((ret = av_read_frame(input, packet.get())) >= 0) {
    const int index = packet->stream_index;
    AVStream* out = index >= 0 && size_t(index) < mapped.size() ? mapped[size_t(index)] : nullptr;
    bool keep = out != nullptr && packet->size > 0;
    // Pictures past end are dropped. Without audio the read stops at the first of them; with audio
    // it goes on until an audio packet passes endTime.
    if (keep && index == video) {
      const int32_t number = picture++;
      keep = number >= first && (end < 0 || number < end);
      if (number == first && startTime == AV_NOPTS_VALUE) startTime = packet->dts;
      if (end >= 0 && number >= end) {
        av_packet_unref(packet.get());
        if (audio < 0) break;
        continue;
      }
    } else if (keep) {
      // Audio of the written pictures' time only.
      if (startTime == AV_NOPTS_VALUE) keep = false;
      else {
        // Audio time is rescaled to the video base and kept inside the pictures' window. With a
        // window [4000, 8000), a packet at 7990 is written and one at 8000 ends the read.
        const int64_t t = av_rescale_q(packet->dts, input->streams[index]->time_base, videoBase);
        keep = t >= startTime && t < endTime;
        if (t >= endTime) {
          av_packet_unref(packet.get());
          break;
        }
      }
    }
    if (keep) {
      // startTime is converted to this stream's base so both tracks start at 0; for the whole
      // recording the shift is 0.
      const int64_t shift = av_rescale_q(startTime, videoBase, input->streams[index]->time_base);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
      packet->stream_index = out->index;
      packet->pos = -1;
      // Rescaled to the output track's time base, which writing the header may have changed.
      av_packet_rescale_ts(packet.get(), input->streams[index]->time_base, out->time_base);
      if (index == audio) ++result.iAudioPackets;
      if (!output.Write(packet.get(), sError)) return Failed(sError);
    }
    av_packet_unref(packet.get());
  }
  if (ProgressCancelled(pProgress)) return Failed("cancelled", ewoCancelled);
  if (ret < 0 && ret != AVERROR_EOF) return Failed(WideToUTF8(request.wsMediaPath) + " cannot be read: " + AvError(ret));
  // The read ended before the first picture of the section.
  if (picture <= first) return Failed("the section holds no picture", ewoNothing);
  if (!output.Finish(sError)) return Failed(sError);
  if (!section) result.iPictureCount = picture;
  result.eOutcome = ewoDone;
  result.iFirstWritten = first;
  result.iEndWritten = end < 0 ? picture : std::min(end, picture);
  return result;
}

}  // namespace

// The MP4 creation_time form, with the fraction always zero; an unparsed time gives an empty
// string, so the tag is left out.
std::string Mp4CreationTime(const std::u16string& wsStartingTime) {
  SDateTime t;
  if (!ParseDateTime(wsStartingTime, t)) return {};
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.000000Z", t.iYear, t.iMonth, t.iDay, t.iHour,
                t.iMinute, t.iSecond);
  return text;
}

// Checks the media type and start, reserves the temporary file, digests the source once when asked
// and not given, and runs the export. The file is committed only on a done outcome; a failed
// commit turns it into a failure.
SMp4ExportResult ExportMp4File(const SMp4ExportRequest& request, const std::u16string& wsTargetPath,
                               SProgress* pProgress) {
  CExVarsFrame frame("MP4::Ex");
  if (request.sMediaType != "h264" && request.sMediaType != "flv")
    return Failed("only H.264 and FLV recordings can be exported as MP4");
  if (request.iFirstPicture < 0) return Failed("the first picture is before the recording");
  // Written under a temporary name in the target folder and renamed when whole. The name is
  // taken at once, so that a target that cannot be written fails before the long work.
  CPendingFile pending(wsTargetPath);
  {
    // The placeholder closes at the end of the block; the MP4 writer reopens the path later.
    CFileAccess placeholder;
    if (!placeholder.Open(pending.TemporaryPath(), efomCreateAlways, false))
      return Failed(WideToUTF8(wsTargetPath) + " cannot be written");
  }
  SMp4ExportRequest digested = request;
  if (request.bDigestSource && request.sSourceSha256.empty()) {
    SMediaDigests digests;
    if (!DigestMediaBytes(request.wsMediaPath, {}, digests, nullptr, pProgress))
      return ProgressCancelled(pProgress) ? Failed("cancelled", ewoCancelled)
                                          : Failed(WideToUTF8(request.wsMediaPath) + " cannot be read");
    digested.sSourceSha256 = digests.sSha256;
  }
  // The request copy carries the digest into the MP4 metadata.
  SMp4ExportResult result = request.sMediaType == "h264"
                                ? ExportH264(digested, pending.TemporaryPath(), pProgress)
                                : ExportFlvRecording(digested, pending.TemporaryPath(), pProgress);
  if (result.eOutcome == ewoDone && !pending.Commit()) {
    result.eOutcome = ewoFailed;
    result.sError = WideToUTF8(wsTargetPath) + " cannot be written";
  }
  return result;
}

// The request is reset first so no field of an earlier one survives. The key is set only when
// scrambling is in effect, and audio only for H.264 with an audio channel and an .aac file beside
// the recording. The section stays whole; the caller sets it.
bool Mp4ExportRequestFor(const CRecordingState& state, SMp4ExportRequest& request, std::string& sError) {
  request = SMp4ExportRequest();
  request.wsMediaPath = state.m_wsFullPath;
  request.sMediaType = state.m_sMediaType;
  if (request.sMediaType != "h264" && request.sMediaType != "flv") {
    sError = "only H.264 and FLV recordings can be exported as MP4";
    return false;
  }
  request.iFrameRate = state.m_iFrameRate.load();
  request.sKey = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();
  if (request.sMediaType == "h264" && state.m_bHasAudioChannel && FileExists(state.m_wsBasePath + u".aac"))
    request.wsAudioPath = state.m_wsBasePath + u".aac";
  request.sCreationTime = Mp4CreationTime(state.m_wsStartingTime);
  request.iDeviceID = state.m_iDeviceID;
  request.bDigestSource = true;
  return true;
}

// Exports the pictures, then writes the manifest from FlvExportFacts with the operation, the
// layout and a "pictures" object replaced. With asked 10 to -1 over 500 pictures, written 8 to
// 500: "asked" end is 500, "written" first 8.
SMp4ExportTask RunMp4Export(const CRecordingState& state, int32_t iFirstPicture, int32_t iEndPicture,
                            const std::u16string& wsTargetPath, const char* pszTool, SProgress* pProgress) {
  CExVarsFrame frame("MP4::Run");
  SMp4ExportTask task;
  // The source is read for its digest, walked (twice for H.264) and digested for the manifest.
  const int64_t size = int64_t(GetFileSizeByPath(state.m_wsFullPath));
  // Five source sizes are expected; the reads are counted through the progress as they happen.
  ProgressExpect(pProgress, 5 * size);
  SMp4ExportRequest request;
  if (!Mp4ExportRequestFor(state, request, task.sMessage)) return task;
  request.iFirstPicture = iFirstPicture;
  request.iEndPicture = iEndPicture;
  task.result = ExportMp4File(request, wsTargetPath, pProgress);
  task.eOutcome = task.result.eOutcome;
  if (task.eOutcome != ewoDone) {
    task.sMessage = task.result.sError;
    return task;
  }
  SExportFacts facts;
  std::string sError;
  bool ok = FlvExportFacts(state, facts, sError);
  if (ok) {
    facts.sOperation = "mp4-export";
    facts.sLayout = kLayoutMp4Remux;
    // A negative asked end is recorded as the picture count.
    facts.sPicturesJson = "{\"asked\": {\"first\": " + std::to_string(iFirstPicture) + ", \"end\": " +
                          std::to_string(iEndPicture < 0 ? task.result.iPictureCount : iEndPicture) +
                          "}, \"written\": {\"first\": " + std::to_string(task.result.iFirstWritten) +
                          ", \"end\": " + std::to_string(task.result.iEndWritten) + "}, \"count\": " +
                          std::to_string(task.result.iPictureCount) + ", \"audio_frames\": " +
                          std::to_string(task.result.iAudioPackets) + "}";
    ok = WriteExportManifest(facts, wsTargetPath, pszTool, sError, pProgress);
  }
  if (!ok) {
    // An export without its provenance is not handed out.
    DeleteFileWithLog(wsTargetPath);
    DeleteFileWithLog(ManifestPathFor(wsTargetPath));
    // A cancelled progress during the manifest digests reports the outcome as cancelled rather
    // than failed.
    task.eOutcome = ProgressCancelled(pProgress) ? ewoCancelled : ewoFailed;
    task.sMessage = "no provenance manifest: " + sError;
  }
  return task;
}

// Record marks become picture numbers through the picture map loaded from the index. False for a
// bad range or an unreadable index. An end mark at or past the last record gives the picture
// count. The section always holds at least one picture: records 30 and 31 inside picture 12 give
// pictures 12 to 13.
bool SectionMarksToPictures(const CRecordingState& state, int32_t iStartRecord, int32_t iEndRecord,
                            int32_t& iFirstPicture, int32_t& iEndPicture) {
  CExVarsFrame frame("MP4::Marks");
  CFileAccess index;
  if (iStartRecord < 0 || iEndRecord <= iStartRecord || !index.Open(state.m_wsIndexPath, efomRead, true)) return false;
  const uint64_t period = H264FramePeriod(state.m_iFrameRate.load());
  CPictureMap map;
  if (!LoadPictureMap(index, state.m_uiIndexVersion,
                      IndexTimestampsCountPictures(state.m_sMediaType, state.m_uiIndexVersion, period), period, map))
    return false;
  iFirstPicture = map.PictureOfRecord(iStartRecord);
  // The end mark is not part of the section; one inside a picture moves to the picture's
  // start, as for Section / Export.
  iEndPicture = iEndRecord >= map.RecordCount() ? map.PictureCount() : map.PictureOfRecord(iEndRecord);
  if (iEndPicture <= iFirstPicture) iEndPicture = iFirstPicture + 1;
  return true;
}

// Empty text when the export started where it was asked; otherwise it names the key picture it
// started at, one-based: asked 41, written 39 gives "key picture 40 before picture 42". Any
// failure quotes the task's message.
std::u16string Mp4ExportMessage(const SMp4ExportTask& task, int32_t iFirstPicture) {
  switch (task.eOutcome) {
    case ewoCancelled: return kExportCancelledMessage;
    case ewoDone:
      if (task.result.iFirstWritten == iFirstPicture) return {};
      return u"The section starts at the key picture " + UTF8ToWide(std::to_string(task.result.iFirstWritten + 1)) +
             u" before picture " + UTF8ToWide(std::to_string(iFirstPicture + 1)) + u".";
    default: return u"Export failed: " + UTF8ToWide(task.sMessage) + u". Nothing was written.";
  }
}
