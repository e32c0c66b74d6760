/*
 * Checks recordings against their signatures and renders the findings as JSON or as text.
 * CheckRecordingsIntegrity hands the media paths out to worker threads. Each worker calls
 * CheckRecordingIntegrity, which collects facts from the description, the summary and the frame
 * index. It then reads the media once through DigestMediaBytes, feeding SHA-1, SHA-256 and the
 * signature's SHA-1 context together, and verifies the ".sig" file beside the recording with that
 * context. All workers share one SProgress, whose cancel ends both the digesting and the handing
 * out of paths. CPlainMediaReader separately offers positioned reads of media unscrambled in 64
 * KiB blocks.
 */
#include "app/tools/integrity.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/tools/json.h"
#include "app/recording/decryption.h"
#include "app/recording/description.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "app/recording/summary.h"
#include "app/tools/damagereport.h"
#include "app/crypto/signature.h"
#include "app/tools/signatureverification.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

namespace {

// Each block read is unscrambled and fed to both digests, and progress is added and the cancel
// looked at once per block.
constexpr uint32_t kDigestBlock = 256 * 1024;

// Adds the largest index timestamp, divided by 1,000,000 and truncated to whole seconds, to the
// starting time; e.g. a last timestamp of 90,500,000 adds 90 seconds. Returns empty for a version
// 0 index, an index without records or an unparsable start.
std::string EndTimeFromIndex(const std::u16string& wsStartingTime, const SFrameIndexFile& index) {
  SDateTime start;
  if (index.uiVersion == 0 || index.vRecords.empty() || !ParseDateTime(wsStartingTime, start)) return {};
  uint64_t last = 0;
  for (const SIndexRecord& r : index.vRecords) last = std::max(last, r.uiTimestamp);
  return FormatDateTimeUTF8(UnixSecondsToDateTime(DateTimeToUnixSeconds(start) + int64_t(last / 1000000)));
}

}  // namespace

// A failed open is kept in m_bOpen, so Fill yields nothing and Read returns empty and Next -1.
CPlainMediaReader::CPlainMediaReader(const std::u16string& wsPath, const std::string& sKey) : m_sKey(sKey) {
  m_bOpen = m_file.Open(wsPath, efomRead, true);
}

// Dropping the buffered block makes the next Fill read at the new offset, with the key position
// derived from that offset.
bool CPlainMediaReader::Seek(uint64_t uiOffset) {
  m_uiOffset = uiOffset;
  m_block.clear();
  m_blockPos = 0;
  return m_bOpen && m_file.SetPosition(int64_t(uiOffset));
}

// Returns fewer than n bytes only when Fill fails, at the end of the file or on a read error.
std::string CPlainMediaReader::Read(size_t n) {
  std::string out;
  while (out.size() < n) {
    if (m_blockPos == m_block.size() && !Fill()) break;
    const size_t take = std::min(n - out.size(), m_block.size() - m_blockPos);
    out.append(m_block, m_blockPos, take);
    m_blockPos += take;
  }
  return out;
}

// A byte as 0..255, so -1 can mark the end.
int CPlainMediaReader::Next() {
  if (m_blockPos == m_block.size() && !Fill()) return -1;
  return uint8_t(m_block[m_blockPos++]);
}

// m_uiOffset is the file offset of the block's first byte, so a block read after a Seek is
// unscrambled with the same key bytes as when read from the start.
bool CPlainMediaReader::Fill() {
  if (!m_bOpen) return false;
  m_block.resize(64 * 1024);
  const uint32_t got = m_file.Read(m_block.data(), uint32_t(m_block.size()));
  m_block.resize(got);
  m_blockPos = 0;
  if (got == 0) return false;
  int32_t keyPosition = KeyPositionForOffset(m_uiOffset, int32_t(m_sKey.size()));
  UnscrambleBuffer(m_sKey, keyPosition, reinterpret_cast<uint8_t*>(m_block.data()), got);
  m_uiOffset += got;
  return true;
}

// Resetting the digests first means a failure never leaves stale values from an earlier call.
bool DigestMediaBytes(const std::u16string& wsPath, const std::string& sKey, SMediaDigests& digests,
                      CSha1Context* pSignatureContext, SProgress* pProgress) {
  CExVarsFrame frame("IR::DMB");
  digests = SMediaDigests();
  CFileAccess file;
  if (!file.Open(wsPath, efomRead, true)) return false;
  const uint64_t size = file.GetSize();
  // The signature's SHA-1 and the reported one are the same digest of the same bytes: with a
  // signature context it is computed once, in that context, and read from a copy of it.
  CSha1Context ownSha1;
  // With a caller's context, that context is reset here and fed the same bytes as SHA-256.
  CSha1Context& sha1 = pSignatureContext ? *pSignatureContext : ownSha1;
  sha1.Reset();
  CSha256Context sha256;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kDigestBlock]);
  int32_t keyPosition = 0;
  uint64_t done = 0;
  ProgressExpect(pProgress, static_cast<int64_t>(size));
  for (;;) {
    // A cancel is seen before each block and returns false with the digests unset.
    if (ProgressCancelled(pProgress)) return false;
    const uint32_t got = file.Read(block.get(), kDigestBlock);
    if (got == 0) break;
    UnscrambleBuffer(sKey, keyPosition, block.get(), got);
    sha1.Input(block.get(), got);
    sha256.Input(block.get(), got);
    done += got;
    ProgressAdd(pProgress, got);
  }
  // A short read, or a file whose size changed during the read, fails rather than reporting
  // digests of part of it.
  if (done != size) return false;
  uint8_t sha1Digest[CSha1Context::kHashSize];
  // The copy is finished, so the caller's context stays open for VerifySignature.
  CSha1Context finished = sha1;  // the signature check finishes its own context
  finished.Result(sha1Digest);
  digests.uiSize = done;
  digests.sSha1 = HexText(sha1Digest, sizeof(sha1Digest));
  digests.sSha256 = HexText(sha256.Result());
  return true;
}

// Returns an empty string when the file cannot be opened or read whole.
std::string FileSha256(const std::u16string& wsPath) {
  SMediaDigests digests;
  return DigestMediaBytes(wsPath, {}, digests) ? digests.sSha256 : std::string();
}

// Accepts exactly 64 hex digits of either case, read as 32 bytes two digits each (e.g. "0A" gives
// 10), and returns "SHA256:" with their digest. Any other length or character gives an empty
// string.
std::string KeyFingerprint(std::string_view keyText) {
  if (keyText.size() != 64) return {};
  uint8_t bytes[32];
  for (size_t i = 0; i < 32; ++i) {
    int value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = keyText[2 * i + k];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return {};
      value = value * 16 + digit;
    }
    bytes[i] = uint8_t(value);
  }
  CSha256Context context;
  context.Input(bytes, sizeof(bytes));
  return "SHA256:" + HexText(context.Result());
}

// The record starts as "failed" with index "none", so every early return reports those.
SIntegrityRecord CheckRecordingIntegrity(const std::u16string& wsMediaPath, const std::u16string& wsKeyText,
                                         std::string_view keyText, SProgress* pProgress) {
  CExVarsFrame frame("IR::CRI");
  SIntegrityRecord record;
  record.sMediaPath = WideToUTF8(wsMediaPath);
  record.sKeyFingerprint = KeyFingerprint(keyText);
  record.sIndexFormat = "none";
  record.sVerdict = "failed";

  CRecordingState state;
  if (!SetRecordingPath(state, wsMediaPath)) {
    record.sError = record.sVerdictMessage = "Bad File Name";
    return record;
  }
  state.m_key.SetDecryptionKey(wsKeyText);
  LoadRecordingDescription(state, state.m_wsBasePath);
  record.bScrambled = state.m_bEncryptionEnabled;
  const std::string key = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();
  // bPlainBytes tells the reports the digests are of unscrambled bytes; it holds only when a
  // non-empty key was used.
  record.bPlainBytes = !key.empty();

  // What the description and the index say.
  SRecordingSummary summary;
  if (ReadRecordingSummary(state.m_wsBasePath, summary)) {
    record.iDeviceID = summary.iDeviceID;
    record.sStartingTime = WideToUTF8(summary.wsStartingTime);
    record.sEndTime = WideToUTF8(summary.wsEndTime);
  } else {
    // Without a summary, the device id comes from the recording's file name after the last slash;
    // the channel is discarded.
    int32_t channel = 0;
    const std::u16string& base = state.m_wsBasePath;
    const size_t slash = base.find_last_of(u'/');
    ParseRecordingFileName(slash == std::u16string::npos ? base : base.substr(slash + 1), record.iDeviceID, channel);
  }
  SFrameIndexFile index;
  std::string problem;
  if (ReadFrameIndexFile(state, index, problem)) {
    record.sIndexFormat = (index.uiVersion == 0 ? ".index v0" : ".mif v" + std::to_string(index.uiVersion));
    record.iFrameCount = int64_t(index.vRecords.size());
    // An end time computed from the index replaces the one from the summary.
    const std::string end = EndTimeFromIndex(state.m_wsStartingTime, index);
    if (!end.empty()) record.sEndTime = end;
  }

  // Digests and the signature, from one read of the media.
  CSha1Context signatureContext;
  SMediaDigests digests;
  // A cancelled digest also ends here, reported as a read failure because the file exists.
  if (!DigestMediaBytes(wsMediaPath, key, digests, &signatureContext, pProgress)) {
    record.sError = record.sVerdictMessage =
        (FileExists(wsMediaPath) ? "Failed to read file \"" : "Failed to open file \"") + record.sMediaPath + "\"";
    return record;
  }
  record.bMediaRead = true;
  record.uiSize = digests.uiSize;
  record.sSha1 = digests.sSha1;
  record.sSha256 = digests.sSha256;

  const std::u16string signaturePath = state.m_wsBasePath + u".sig";
  std::string signatureText;
  CFileAccess signatureFile;
  if (!FileExists(signaturePath)) {
    record.sVerdictMessage = "Missing signature file \"" + WideToUTF8(signaturePath) + "\"";
  } else if (GetFileSizeByPath(signaturePath) > kMaxSignatureFileSize) {
    record.sVerdictMessage = "Signature file size too big";
  } else if (!signatureFile.Open(signaturePath, efomRead, true)) {
    record.sVerdictMessage = "Failed to open file \"" + WideToUTF8(signaturePath) + "\"";
  } else {
    signatureText.resize(signatureFile.GetSize());
    // A short read counts as a failed read, not as a rejected signature.
    if (signatureFile.Read(signatureText.data(), uint32_t(signatureText.size())) != signatureText.size()) {
      record.sVerdictMessage = "Failed to read file \"" + WideToUTF8(signaturePath) + "\"";
    } else if (VerifySignature(keyText, signatureText, signatureContext)) {
      record.sVerdict = "accepted";
      record.sVerdictMessage = "Signature Accepted (OK)";
    } else {
      record.sVerdict = "rejected";
      record.sVerdictMessage = "Signature Rejected (BAD)";
    }
  }
  return record;
}

std::vector<SIntegrityRecord> CheckRecordingsIntegrity(const std::vector<std::u16string>& vMediaPaths,
                                                       const std::u16string& wsKeyText, std::string_view keyText,
                                                       unsigned iThreads, SProgress* pProgress,
                                                       const IntegrityRecordReady& onReady) {
  // Results keep the order of the input paths; slots not reached after a cancel stay default
  // records.
  std::vector<SIntegrityRecord> results(vMediaPaths.size());
  // Zero threads means one per hardware thread, at least 1, and never more threads than paths
  // (e.g. 8 requested for 3 paths gives 3).
  if (iThreads == 0) iThreads = std::max(1u, std::thread::hardware_concurrency());
  iThreads = unsigned(std::min<size_t>(iThreads, std::max<size_t>(1, vMediaPaths.size())));
  // The total is the sum of the media sizes, set only when no total was set before.
  if (pProgress && pProgress->iTotal.load() == 0) {
    int64_t total = 0;
    for (const std::u16string& path : vMediaPaths) total += int64_t(GetFileSizeByPath(path));
    pProgress->SetTotalIfUnknown(total);
  }
  // Each index is taken exactly once across all threads by the atomic increment.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < vMediaPaths.size() && !ProgressCancelled(pProgress); i = next++) {
      results[i] = CheckRecordingIntegrity(vMediaPaths[i], wsKeyText, keyText, pProgress);
      // onReady runs on the worker threads and may be called concurrently for different indexes,
      // but not after a cancel.
      if (onReady && !ProgressCancelled(pProgress)) onReady(i, results[i]);
    }
  };
  // One thread does the work on the caller's thread, without starting any.
  if (iThreads == 1) {
    work();
    return results;
  }
  std::vector<std::thread> threads;
  threads.reserve(iThreads);
  for (unsigned t = 0; t < iThreads; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return results;
}

// Appends to vMediaPaths without clearing it; on a listing failure nothing is appended.
bool ListRecordingMedia(const std::u16string& wsFolder, std::vector<std::u16string>& vMediaPaths) {
  std::u16string folder = wsFolder;
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  std::vector<std::u16string> names;
  for (const char16_t* ext : {u".h264", u".flv", u".aac"})
    if (ListFilesByExtension(folder, ext, names) < 0) return false;
  // Names of all three extensions are sorted together, not grouped by extension.
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) vMediaPaths.push_back(folder + name);
  return true;
}

std::string IntegrityRecordJson(const SIntegrityRecord& r) {
  std::string j = "{";
  j += "\"media_path\": " + JsonString(r.sMediaPath);
  j += ", \"media_read\": " + std::string(r.bMediaRead ? "true" : "false");
  j += ", \"size\": " + std::to_string(r.uiSize);
  // The digests are null in JSON when the media was not read, instead of empty strings.
  j += ", \"sha1\": " + (r.bMediaRead ? JsonString(r.sSha1) : "null");
  j += ", \"sha256\": " + (r.bMediaRead ? JsonString(r.sSha256) : "null");
  j += ", \"digests_of\": " + JsonString(r.bPlainBytes ? "plain bytes (unscrambled with the given key)" : "stored bytes");
  j += ", \"scrambled\": " + std::string(r.bScrambled ? "true" : "false");
  j += ", \"signature\": " + JsonString(r.sVerdict);
  j += ", \"signature_message\": " + JsonString(r.sVerdictMessage);
  j += ", \"verification_key_fingerprint\": " + JsonString(r.sKeyFingerprint);
  j += ", \"device_id\": " + std::to_string(r.iDeviceID);
  j += ", \"starting_time\": " + JsonString(r.sStartingTime);
  j += ", \"end_time\": " + JsonString(r.sEndTime);
  j += ", \"index_format\": " + JsonString(r.sIndexFormat);
  j += ", \"frame_count\": " + std::to_string(r.iFrameCount);
  if (!r.sError.empty()) j += ", \"error\": " + JsonString(r.sError);
  return j + "}";
}

std::string IntegrityReportJson(const std::vector<SIntegrityRecord>& records) {
  // An empty list counts as not all accepted.
  bool all = !records.empty();
  for (const SIntegrityRecord& r : records) all = all && r.Accepted();
  std::string j = "{\n  \"digest_note\": " + JsonString(kDigestNote) + ",\n";
  j += "  \"all_accepted\": " + std::string(all ? "true" : "false") + ",\n";
  j += "  \"recordings\": [";
  // Records go one per line, separated by commas; an empty list stays "[]".
  for (size_t i = 0; i < records.size(); ++i) j += (i ? ",\n    " : "\n    ") + IntegrityRecordJson(records[i]);
  j += records.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return j;
}

std::string IntegrityReportText(const std::vector<SIntegrityRecord>& records) {
  std::string t;
  size_t accepted = 0;
  for (const SIntegrityRecord& r : records) {
    if (r.Accepted()) ++accepted;
    t += r.sMediaPath + "\n";
    t += "  signature:   " + r.sVerdictMessage + "\n";
    if (r.bMediaRead) {
      t += "  size:        " + std::to_string(r.uiSize) + " bytes\n";
      t += "  SHA-1:       " + r.sSha1 + "\n";
      t += "  SHA-256:     " + r.sSha256 + "\n";
      // Size and digests appear only when the media was read.
      t += std::string("  digests of:  ") + (r.bPlainBytes ? "plain bytes (unscrambled with the given key)" : "stored bytes") + "\n";
    }
    t += "  key:         " + r.sKeyFingerprint + "\n";
    t += "  device:      " + std::to_string(r.iDeviceID) + "\n";
    t += "  time:        " + r.sStartingTime + " - " + r.sEndTime + "\n";
    t += "  index:       " + r.sIndexFormat + ", " + std::to_string(r.iFrameCount) + " frames\n";
  }
  t += std::to_string(accepted) + " of " + std::to_string(records.size()) + " recordings accepted\n";
  t += std::string("(") + kDigestNote + ")\n";
  return t;
}
