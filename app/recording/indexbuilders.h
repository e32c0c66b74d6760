// Builders of the media index (".mif", version 1) from the media file itself, for
// recordings that came without an index, and of the stream header (".header").
//
// Each scanner reads the media through one 128 KiB CBufferedConnectionReader (which sees
// plain bytes when its connection has the key) and hands records to a sink; the file-level
// builders below add the common frame: create the index file, attach the media file to a
// keyed connection from offset 0, write the version-1 header, scan, close.
#pragma once

#include "app/recording/bufferedreader.h"
#include "app/recording/indexfile.h"
#include "app/recording/progress.h"
#include "foundation/fileaccess.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The scanners report the bytes they have read to `pProgress` (may be null) and look at its
// cancel flag once per unit; they return false when they stopped for it, true when they
// scanned to the end of the data (or of what the sink would take).
//
// H.264 elementary stream: every unit that begins with the four-byte start code 00 00 00 01
// begins one video record (units behind three-byte start codes stay in the record before
// them); the bytes before the first such start code, when there are any, form the first
// record, and the end record sits at the end of the data. Time stamps count pictures:
// picture k (from 0, in decoding order) has k frame periods. The record holding the start of
// a picture gets its time stamp; a record holding no picture start gets the time stamp of
// the picture it precedes (parameter sets, SEI, delimiters) or continues (further slices,
// the second field of a field pair); a record holding several picture starts gets the first
// one's; the end record gets the time after the last picture.
// The frame period is 1,000,000 / frame rate microseconds (0 when the rate is 0 or less);
// when the first picture's sequence parameter set gives its own timing and that rounds to
// the described whole rate (a 12.5 fps stream described as 12 or 13), or no rate is
// described, the stream's period serves instead (80,000 us for 12.5 fps).
// H264FramePeriod is the description's part of that rule.
uint64_t H264FramePeriod(int32_t iFrameRate);
bool ScanH264Frames(CBufferedConnectionReader& reader, int32_t iFrameRate, IIndexRecordSink& sink,
                    SProgress* pProgress = nullptr);
// FLV file: one record per tag from the first tag whose second data byte is not 0 (the first
// media tag) on; metadata and codec configuration before it form the stream header.
bool ScanFlvTags(CBufferedConnectionReader& reader, IIndexRecordSink& sink, SProgress* pProgress = nullptr);
// The length of the whole plausible FLV tags (header, data, previous-tag size) at the start of
// pData[0..n): n when the bytes do not begin with such a tag or the last one runs on past n;
// less than n when bytes that are no tag follow them (damage).
size_t WholeFlvTagsLength(const uint8_t* pData, size_t n);
// AAC frames with 7-byte ADTS headers: one audio record per frame, 1024 samples apart.
bool ScanAdtsFrames(CBufferedConnectionReader& reader, IIndexRecordSink& sink, SProgress* pProgress = nullptr);

// How a builder writes the index: through a temporary name renamed to the index's own name
// when complete (every file on disk), or straight into the named file, which no one else
// sees (an index kept in memory, CMemoryFile).
enum class EIndexWrite { ViaTemporaryName, InPlace };

// Runs `scan` over the bytes of `media` from offset 0, unscrambled with `sKey` (empty: as
// stored), through one read buffer: the index builders and the damage report scan this way.
void ScanMediaFile(CFileAccess& media, const std::string& sKey,
                   const std::function<void(CBufferedConnectionReader&)>& scan);

// File-level builders: `media` is the open media file (its position is moved), `sKey` the key
// bytes when scrambling is in effect (else empty). The index is written under a temporary
// name and renamed to wsIndexPath when complete. False, with nothing left behind, when the
// index file cannot be created or written in full, or when the build was cancelled through
// `pProgress` (the total of the progress is the media file's size unless already set).
bool BuildH264FrameIndex(CFileAccess& media, const std::u16string& wsIndexPath, int32_t iFrameRate,
                         const std::string& sKey, SProgress* pProgress = nullptr,
                         EIndexWrite eWrite = EIndexWrite::ViaTemporaryName);
bool BuildFlvFrameIndex(CFileAccess& media, const std::u16string& wsIndexPath, const std::string& sKey,
                        SProgress* pProgress = nullptr, EIndexWrite eWrite = EIndexWrite::ViaTemporaryName);
bool BuildAacFrameIndex(CFileAccess& media, const std::u16string& wsIndexPath, const std::string& sKey,
                        SProgress* pProgress = nullptr, EIndexWrite eWrite = EIndexWrite::ViaTemporaryName);

// Stream header of an H.264 stream: the first sequence parameter set and the picture
// parameter set after it, each behind 00 00 00 01 and each ended at the next start code of
// either form (00 00 01 or 00 00 00 01), at most kMaxParameterSetSize bytes each. False
// (nothing written) when there is no sequence parameter set of that size.
constexpr int32_t kMaxParameterSetSize = 100;
bool ScanH264StreamHeader(CBufferedConnectionReader& reader, std::string& sHeader);
// Stream header of an FLV file: the 13-byte file header and every tag before the first
// media tag. False when the file has fewer than 13 bytes.
bool ScanFlvStreamHeader(CBufferedConnectionReader& reader, std::string& sHeader);

// File-level: write the header found to `wsHeaderPath` (through a temporary name). False, and
// no file created, when no header was found or it cannot be written.
bool BuildH264StreamHeader(CFileAccess& media, const std::u16string& wsHeaderPath, const std::string& sKey);
bool BuildFlvStreamHeader(CFileAccess& media, const std::u16string& wsHeaderPath, const std::string& sKey);
// The stream header of "h264" or "flv" media read into sHeader, for when it cannot be written
// anywhere. False when none was found (or the type has none).
bool ReadStreamHeader(CFileAccess& media, const std::string& sMediaType, const std::string& sKey, std::string& sHeader);
