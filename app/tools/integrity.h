// Integrity reports of recordings: for each media file its size, SHA-1 and SHA-256, the
// verdict of its detached signature, the fingerprint of the verification key, and what the
// description and the frame index say (device, start and end time, index format, frames).
//
// The devices' signature scheme digests with SHA-1, which the player keeps for compatibility
// with the devices; every report adds SHA-256. Both digests cover the same bytes as the
// signature check: the plain bytes of a scrambled recording when its key is given (the report
// says so), else the bytes as stored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/recording/progress.h"
#include "app/crypto/sha1context.h"
#include "app/crypto/sha256.h"
#include "foundation/fileaccess.h"

// Plain bytes of a media file from any offset, read in 64 KiB blocks and unscrambled with
// sKey by file offset (empty: as stored).
class CPlainMediaReader {
 public:
  CPlainMediaReader(const std::u16string& wsPath, const std::string& sKey);
  bool IsOpen() const { return m_bOpen; }
  bool Seek(uint64_t uiOffset);
  // Up to n bytes; fewer at the end of the file.
  std::string Read(size_t n);
  // Next byte, or -1 at the end.
  int Next();
  // File offset of the next byte Read or Next delivers.
  uint64_t Position() const { return m_uiOffset - (m_block.size() - m_blockPos); }

 private:
  bool Fill();

  CFileAccess m_file;
  std::string m_sKey;
  bool m_bOpen = false;
  uint64_t m_uiOffset = 0;  // file offset after the block
  std::string m_block;
  size_t m_blockPos = 0;
};

// One pass over a media file from its start: size and both digests of the bytes, unscrambled
// with sKey from key position 0 (empty: as stored). pSignatureContext, when given, is reset and
// fed the same bytes (for the signature check); the SHA-1 is then computed only there. False
// when the file cannot be opened or read, or when cancelled through pProgress (which counts
// the bytes read; total: the file's size unless already set).
struct SMediaDigests {
  uint64_t uiSize = 0;
  std::string sSha1;    // 40 hexadecimal digits
  std::string sSha256;  // 64 hexadecimal digits
};
bool DigestMediaBytes(const std::u16string& wsPath, const std::string& sKey, SMediaDigests& digests,
                      CSha1Context* pSignatureContext = nullptr, SProgress* pProgress = nullptr);

// SHA-256 of the stored bytes of a file; empty
// when the file cannot be read whole.
std::string FileSha256(const std::u16string& wsPath);

// The fingerprint of a verification key (64 hexadecimal digits): "SHA256:" and the SHA-256 of
// the key's 32 bytes, big-endian, as 64 hexadecimal digits. Empty for a malformed key text.
std::string KeyFingerprint(std::string_view keyText);

struct SIntegrityRecord {
  std::string sMediaPath;
  bool bMediaRead = false;  // false: the media could not be read (sError says why)
  uint64_t uiSize = 0;
  std::string sSha1, sSha256;
  bool bPlainBytes = false;  // the digests are of the unscrambled bytes
  bool bScrambled = false;   // the description enables scrambling
  std::string sVerdict;      // "accepted", "rejected" or "failed"
  std::string sVerdictMessage;
  std::string sKeyFingerprint;
  int32_t iDeviceID = 0;
  std::string sStartingTime, sEndTime;
  std::string sIndexFormat;  // ".index v0", ".mif v1", ".mif v2" or "none"
  int64_t iFrameCount = 0;
  std::string sError;

  bool Accepted() const { return sVerdict == "accepted"; }
};

// The integrity record of one recording. wsKeyText is the key of scrambled recordings (used
// only when the recording's description enables scrambling); keyText the verification key.
// pProgress, when given, counts the media bytes read and can cancel the read (the record of a
// cancelled check says the file could not be read: the caller throws it away).
SIntegrityRecord CheckRecordingIntegrity(const std::u16string& wsMediaPath, const std::u16string& wsKeyText,
                                         std::string_view keyText, SProgress* pProgress = nullptr);

// Called on a checking thread with the position of a path and its record as soon as that
// recording is checked (a window shows verdicts while the others are still being read).
using IntegrityRecordReady = std::function<void(size_t uiPath, const SIntegrityRecord& record)>;

// The same for many recordings on iThreads threads (0: one per processor core). The results
// keep the order of the paths. pProgress counts the bytes of all the media together (its
// total is set to their sum when still unknown); once it is cancelled no further recording
// is begun, the ones being read stop, and onReady is no longer called.
std::vector<SIntegrityRecord> CheckRecordingsIntegrity(const std::vector<std::u16string>& vMediaPaths,
                                                       const std::u16string& wsKeyText, std::string_view keyText,
                                                       unsigned iThreads = 0, SProgress* pProgress = nullptr,
                                                       const IntegrityRecordReady& onReady = {});

// The media files of the recordings in a folder: regular files whose extension is h264, flv
// or aac (any case), sorted by name. False when the folder cannot be read.
bool ListRecordingMedia(const std::u16string& wsFolder, std::vector<std::u16string>& vMediaPaths);

// A JSON text (one object) of one record, and the whole report: an object with the note on
// the digests, "all_accepted" and the array "recordings".
std::string IntegrityRecordJson(const SIntegrityRecord& record);
std::string IntegrityReportJson(const std::vector<SIntegrityRecord>& records);
// The same as text lines.
std::string IntegrityReportText(const std::vector<SIntegrityRecord>& records);

// What every report says about the two digests.
inline constexpr char kDigestNote[] =
    "SHA-1 is kept for compatibility with the capture devices' signature scheme; SHA-256 is given for "
    "identifying the file";
