// Progress and cancel of the long loops: index builders, FLV walk, copies, digests and the
// export jobs. A cancel stops the loop at its next block, reports "cancelled" and leaves no
// partial file; work that is not cancelled reports every byte it read and writes the same
// as without a progress.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/mediafileset.h"
#include "app/recording/progress.h"
#include "app/recording/recordingstate.h"
#include "app/tools/exporttasks.h"
#include "app/tools/flvexport.h"
#include "app/tools/integrity.h"
#include "app/tools/manifest.h"
#include "app/tools/mp4export.h"
#include "common/tempfolder.h"
#include "app/tools/sectionextraction.h"
#include "app/crypto/signature.h"
#include "app/tools/signatureverification.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"
#include "foundation/threads.h"
#include "common/memorywriter.h"

namespace fs = std::filesystem;

namespace {

std::string Four() { return std::string("\x00\x00\x00\x01", 4); }

// An H.264-like stream: parameter sets, then `pictures` slices of `size` bytes each (no
// zero bytes inside, so only the start codes split it).
std::string H264Stream(int pictures, size_t size) {
  std::string s = Four() + std::string("\x67\x42\xC0\x1E\xDA\x02", 6) + Four() + std::string("\x68\xCE\x0F\xC8", 4);
  for (int i = 0; i < pictures; ++i) {
    s += Four() + std::string(i == 0 ? "\x65\x88" : "\x41\x9A", 2);
    for (size_t k = 2; k < size; ++k) s += char(0x11 + (k + size_t(i)) % 200);
  }
  return s;
}

std::string FlvTag(uint8_t type, uint32_t timestamp, const std::string& data) {
  const uint32_t size = uint32_t(data.size());
  std::string t;
  t += char(type);
  t += char(size >> 16), t += char(size >> 8), t += char(size);
  t += char(timestamp >> 16), t += char(timestamp >> 8), t += char(timestamp), t += char(timestamp >> 24);
  t += std::string(3, '\0');
  t += data;
  const uint32_t previous = size + 11;
  t += char(previous >> 24), t += char(previous >> 16), t += char(previous >> 8), t += char(previous);
  return t;
}

std::string FlvFile(int tags, size_t size) {
  std::string s("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
  for (int i = 0; i < tags; ++i) s += FlvTag(9, uint32_t(i) * 40, "\x27\x01" + std::string(size - 2, 'v'));
  return s;
}

std::string AdtsFile(int frames, size_t size) {
  std::string s;
  for (int i = 0; i < frames; ++i) {
    // Sampling-frequency index 3 (48 kHz), frame length `size`.
    const std::string header{char(0xFF), char(0xF1), char(0x4C), char(0x80 | ((size >> 11) & 3)), char(size >> 3),
                             char((size & 7) << 5 | 0x1F), char(0xFC)};
    s += header + std::string(size - 7, 'a');
  }
  return s;
}

using testsupport::CMemoryWriter;

// Sets the cancel flag at its first write, as a user pressing Cancel while the work runs.
class CCancellingWriter : public CMemoryWriter {
 public:
  explicit CCancellingWriter(SProgress& progress) : m_progress(progress) {}
  uint32_t Write(const void* p, uint32_t n) override {
    m_progress.Cancel();
    return CMemoryWriter::Write(p, n);
  }
  SProgress& m_progress;
};

class CCountingSink : public IIndexRecordSink {
 public:
  CCountingSink(SProgress* pCancelAfter, size_t limit) : m_pProgress(pCancelAfter), m_limit(limit) {}
  bool WriteRecord(const SIndexRecord&) override {
    if (++m_count == m_limit && m_pProgress) m_pProgress->Cancel();
    return true;
  }
  SProgress* m_pProgress;
  size_t m_limit;
  size_t m_count = 0;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A legacy frame index (".index", 5-byte records) with one record every `step` bytes.
std::string LegacyIndex(uint64_t size, uint64_t step) {
  std::string index;
  for (uint64_t offset = 0; offset <= size; offset += step) {
    index += char(offset == size ? 8 : 1);
    for (int b = 0; b < 4; ++b) index += char(offset >> (8 * b));
  }
  return index;
}

// A recording of `pictures` slices of 1000 bytes in `dir`, with its legacy index and an
// unsigned signature text, opened into `state` as the window would have it.
struct SRecording {
  CRecordingState state;
  SSectionSource source;
  std::string media;
};

void MakeRecording(const CTempFolder& dir, int pictures, SRecording& r) {
  r.media = H264Stream(pictures, 1000);
  WriteFile(dir.File("rec.h264"), r.media);
  WriteFile(dir.File("rec.index"), LegacyIndex(r.media.size(), 4096));
  WriteFile(dir.File("rec.sig"), "1:2\r\n");
  ASSERT_TRUE(SetRecordingPath(r.state, dir.WideFile("rec.h264")));
  r.state.m_wsIndexPath = dir.WideFile("rec.index");
  r.state.m_uiIndexVersion = 0;
  r.state.m_iFrameCount = int32_t(r.media.size() / 4096 + 1);
  r.source = SectionSourceOf(r.state, "HEADER");
}

// ---------------------------------------------------------------------------------------

// Each loop, stopped in the middle by a cancel, returns "cancelled" (false) at its next
// block and has done only part of the work; not cancelled, it counts every byte and does
// what it does without a progress.
TEST(ProgressCancel, LoopsStopAtTheirNextBlock) {
  const std::string h264 = H264Stream(3000, 500);
  const std::string flv = FlvFile(3000, 500);
  const std::string adts = AdtsFile(3000, 500);
  // A run: its result and the units it got through (records or bytes written). With
  // bCancelInside the sink or writer presses Cancel after a little work.
  using Run = std::function<std::pair<bool, size_t>(CBufferedConnectionReader&, SProgress*, bool bCancelInside)>;
  auto scan = [](auto scanner) -> Run {
    return [scanner](CBufferedConnectionReader& r, SProgress* p, bool bCancelInside) {
      CCountingSink sink(bCancelInside ? p : nullptr, 10);
      const bool ok = scanner(r, sink, p);
      return std::make_pair(ok, sink.m_count);
    };
  };
  struct SCase {
    const char* what;
    const std::string* input;
    Run run;
  };
  const SCase cases[] = {
      {"H.264 index scan", &h264,
       scan([](CBufferedConnectionReader& r, IIndexRecordSink& s, SProgress* p) { return ScanH264Frames(r, 25, s, p); })},
      {"FLV index scan", &flv,
       scan([](CBufferedConnectionReader& r, IIndexRecordSink& s, SProgress* p) { return ScanFlvTags(r, s, p); })},
      {"ADTS index scan", &adts,
       scan([](CBufferedConnectionReader& r, IIndexRecordSink& s, SProgress* p) { return ScanAdtsFrames(r, s, p); })},
      {"FLV export walk", &h264,
       [](CBufferedConnectionReader& r, SProgress* p, bool bCancelInside) {
         SProgress unused;
         CMemoryWriter plain;
         CCancellingWriter cancelling(p ? *p : unused);
         CMemoryWriter& out = bCancelInside ? cancelling : plain;
         const bool ok = WriteFlvFromH264(r, 25, out, p);
         return std::make_pair(ok, out.m_data.size());
       }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&](SProgress* p, bool bCancelInside) {
      CStickyRef<AutoDeleteThreadObjectImpl<CMemoryConnection>> connection(
          new AutoDeleteThreadObjectImpl<CMemoryConnection>(c.input->data(), c.input->size()));
      CBufferedConnectionReader reader(connection.Get(), 4096);
      return c.run(reader, p, bCancelInside);
    };
    const auto [refOk, refUnits] = run(nullptr, false);
    ASSERT_TRUE(refOk);
    ASSERT_GT(refUnits, 1000u);

    SProgress whole;
    const auto [ok, units] = run(&whole, false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(units, refUnits);
    EXPECT_EQ(whole.iDone.load(), int64_t(c.input->size()));

    SProgress cancelled;
    const auto [cancelledOk, cancelledUnits] = run(&cancelled, true);
    EXPECT_FALSE(cancelledOk);
    EXPECT_LT(cancelledUnits, refUnits / 10);
    EXPECT_LT(cancelled.iDone.load(), int64_t(c.input->size()) / 10);
  }
}

TEST(ProgressCancel, CopiesStopAtTheirNextBlock) {
  CTempFolder dir;
  std::string bytes;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) bytes += char(i * 13 + 1);
  WriteFile(dir.File("media"), bytes);
  CFileAccess media;
  ASSERT_TRUE(media.Open(dir.WideFile("media"), efomRead, true));
  const std::string key = "key";

  SProgress progress;
  CCancellingWriter out(progress);
  EXPECT_FALSE(CopyMediaBytes(media, 0, out, int64_t(bytes.size()), key, &progress));
  EXPECT_LE(out.m_data.size(), 256u * 1024);
  EXPECT_EQ(progress.iTotal.load(), int64_t(bytes.size()));

  // FLV tags go out through a 256 KiB write block: the cancel is seen at the read after it.
  const std::string flv = FlvFile(6000, 500);
  WriteFile(dir.File("tags"), flv);
  CFileAccess tags;
  ASSERT_TRUE(tags.Open(dir.WideFile("tags"), efomRead, true));
  ASSERT_TRUE(tags.SetPosition(13));
  SProgress tagProgress;
  CCancellingWriter tagOut(tagProgress);
  EXPECT_FALSE(CopyFlvTags(tags, 13, tagOut, 6000, {}, &tagProgress));
  EXPECT_LT(tagOut.m_data.size(), flv.size() / 2);

  // The kernel copy between two files goes in steps too: a cancel before it copies nothing.
  CFileAccess target;
  ASSERT_TRUE(target.Open(dir.WideFile("copy"), efomCreateAlways, false));
  ASSERT_TRUE(media.SetPosition(0));
  SProgress cancelled;
  cancelled.Cancel();
  EXPECT_FALSE(CopyMediaBytes(media, 0, target, int64_t(bytes.size()), {}, &cancelled));
  EXPECT_EQ(target.GetSize(), 0u);
  // Uncancelled, it counts every byte.
  ASSERT_TRUE(media.SetPosition(0));
  SProgress whole;
  EXPECT_TRUE(CopyMediaBytes(media, 0, target, int64_t(bytes.size()), {}, &whole));
  EXPECT_EQ(whole.iDone.load(), int64_t(bytes.size()));
  target.Close();
  EXPECT_TRUE(ReadFile(dir.File("copy")) == bytes);
}

// The file-level work, cancelled before it starts: "cancelled" at its first look at the
// flag, and nothing it started to write is left. Files it would have replaced (the manifest
// of an earlier export to the same name) stay as they were.
TEST(ProgressCancel, CancelledFileWorkLeavesNothingBehind) {
  CTempFolder dir;
  SRecording r;
  MakeRecording(dir, 600, r);
  const std::string out = dir.File("out");
  struct SCase {
    const char* what;
    std::function<void(SProgress&)> run;  // checks the result itself
  };
  const SCase cases[] = {
      {"H.264 index build",
       [&](SProgress& p) {
         CFileAccess media;
         ASSERT_TRUE(media.Open(dir.WideFile("rec.h264"), efomRead, true));
         EXPECT_FALSE(BuildH264FrameIndex(media, UTF8ToWide(out), 25, {}, &p));
       }},
      {"FLV index build",
       [&](SProgress& p) {
         WriteFile(dir.File("rec.flv"), FlvFile(100, 100));
         CFileAccess media;
         ASSERT_TRUE(media.Open(dir.WideFile("rec.flv"), efomRead, true));
         EXPECT_FALSE(BuildFlvFrameIndex(media, UTF8ToWide(out), {}, &p));
       }},
      {"AAC index build",
       [&](SProgress& p) {
         WriteFile(dir.File("rec.aac"), AdtsFile(100, 100));
         CFileAccess media;
         ASSERT_TRUE(media.Open(dir.WideFile("rec.aac"), efomRead, true));
         EXPECT_FALSE(BuildAacFrameIndex(media, UTF8ToWide(out), {}, &p));
       }},
      {"section extraction",
       [&](SProgress& p) {
         const SSectionResult result = ExtractSection(r.source, 1, 100, UTF8ToWide(out), &p);
         EXPECT_TRUE(result.bCancelled);
         EXPECT_FALSE(result.bSucceeded);
         EXPECT_EQ(result.wsMessage, kExportCancelledMessage);
       }},
      {"FLV export",
       [&](SProgress& p) {
         EXPECT_EQ(ExportFlvFile(dir.WideFile("rec.h264"), "h264", 25, {}, UTF8ToWide(out), &p), ewoCancelled);
       }},
      {"section export job",
       [&](SProgress& p) {
         WriteFile(out + ".manifest.json", "{}");
         const SExportTaskResult result = RunSectionExport(r.state, r.source, 1, 100, UTF8ToWide(out), "test", &p);
         EXPECT_EQ(result.eOutcome, ewoCancelled);
         EXPECT_EQ(result.wsMessage, kExportCancelledMessage);
         EXPECT_EQ(ReadFile(out + ".manifest.json"), "{}");
         fs::remove(out + ".manifest.json");
       }},
      {"FLV export job",
       [&](SProgress& p) {
         WriteFile(out + ".manifest.json", "{}");
         const SExportTaskResult result = RunFlvExport(r.state, UTF8ToWide(out), "test", &p);
         EXPECT_EQ(result.eOutcome, ewoCancelled);
         EXPECT_EQ(result.wsMessage, kExportCancelledMessage);
         EXPECT_EQ(ReadFile(out + ".manifest.json"), "{}");
         fs::remove(out + ".manifest.json");
       }},
      {"MP4 export",
       [&](SProgress& p) {
         SMp4ExportRequest request;
         request.wsMediaPath = dir.WideFile("rec.h264");
         request.sMediaType = "h264";
         EXPECT_EQ(ExportMp4File(request, UTF8ToWide(out), &p).eOutcome, ewoCancelled);
       }},
      {"MP4 export job",
       [&](SProgress& p) {
         WriteFile(out + ".manifest.json", "{}");
         const SMp4ExportTask task = RunMp4Export(r.state, 0, -1, UTF8ToWide(out), "test", &p);
         EXPECT_EQ(task.eOutcome, ewoCancelled);
         EXPECT_EQ(Mp4ExportMessage(task, 0), kExportCancelledMessage);
         EXPECT_EQ(ReadFile(out + ".manifest.json"), "{}");
         fs::remove(out + ".manifest.json");
       }},
      {"manifest",
       [&](SProgress& p) {
         WriteFile(out, "exported");
         SExportFacts facts;
         facts.wsSourcePath = dir.WideFile("rec.h264");
         std::string error;
         EXPECT_FALSE(WriteExportManifest(facts, UTF8ToWide(out), "test", error, &p));
         EXPECT_EQ(error, "cancelled");
         EXPECT_FALSE(fs::exists(out + ".manifest.json"));
         fs::remove(out);
       }},
      {"signature verification",
       [&](SProgress& p) {
         const SSignatureVerification v = VerifyRecordingSignature(r.state, &p);
         EXPECT_EQ(v.eVerdict, esvCancelled);
         EXPECT_EQ(v.wsMessage, kSignatureCancelledMessage);
       }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    SProgress progress;
    progress.Cancel();
    c.run(progress);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".manifest.json"));
    // At most the one block read before the flag was looked at.
    EXPECT_LE(progress.iDone.load(), 256 * 1024);
  }
}

// Without a cancel the jobs write what they wrote before progress existed and count every
// byte they were expected to read.
TEST(ProgressCancel, UncancelledWorkIsUnchangedAndCountsToItsTotal) {
  CTempFolder dir;
  SRecording r;
  MakeRecording(dir, 600, r);

  // Section: the job against the plain extraction.
  const SSectionResult plain = ExtractSection(r.source, 2, 50, dir.WideFile("plain.h264"));
  ASSERT_TRUE(plain.bSucceeded);
  SProgress section;
  const SExportTaskResult job = RunSectionExport(r.state, r.source, 2, 50, dir.WideFile("job.h264"), "test", &section);
  EXPECT_EQ(job.eOutcome, ewoDone);
  EXPECT_EQ(job.wsMessage, u"Section Extraction Complete");
  EXPECT_TRUE(ReadFile(dir.File("job.h264")) == ReadFile(dir.File("plain.h264")));
  EXPECT_TRUE(CheckExport(dir.WideFile("job.h264"), {}, {}).Passed());
  // The copy, the source's digest and the output's digest, exactly.
  const int64_t copied = 48 * 4096;
  EXPECT_EQ(section.iTotal.load(), copied + int64_t(r.media.size()) + 6 + copied);
  EXPECT_EQ(section.iDone.load(), section.iTotal.load());
  EXPECT_EQ(section.Fraction(1000), 1000);

  // FLV: the job against the plain export.
  ASSERT_TRUE(ExportFlv(dir.WideFile("rec.h264"), "h264", 25, {}, dir.WideFile("plain.flv")));
  SProgress flv;
  EXPECT_EQ(RunFlvExport(r.state, dir.WideFile("job.flv"), "test", &flv).eOutcome, ewoDone);
  EXPECT_TRUE(ReadFile(dir.File("job.flv")) == ReadFile(dir.File("plain.flv")));
  EXPECT_TRUE(fs::exists(dir.File("job.flv.manifest.json")));
  // Two walks over the media, the source's digest and the output's digest.
  EXPECT_EQ(flv.iDone.load(), 3 * int64_t(r.media.size()) + int64_t(fs::file_size(dir.File("job.flv"))));

  // Index build and signature digest: the media's size.
  for (int i = 0; i < 2; ++i) {
    SProgress progress;
    if (i == 0) {
      CFileAccess media;
      ASSERT_TRUE(media.Open(dir.WideFile("rec.h264"), efomRead, true));
      EXPECT_TRUE(BuildH264FrameIndex(media, dir.WideFile("rec.mif"), 25, {}, &progress));
      EXPECT_GT(fs::file_size(dir.File("rec.mif")), 4u);
    } else {
      EXPECT_EQ(VerifyRecordingSignature(r.state, &progress).eVerdict, esvRejected);
    }
    EXPECT_EQ(progress.iTotal.load(), int64_t(r.media.size()));
    EXPECT_EQ(progress.iDone.load(), int64_t(r.media.size()));
  }
}

TEST(ProgressCancel, TheFirstKnownTotalStays) {
  SProgress progress;
  EXPECT_EQ(progress.Fraction(1000), 0);  // total not known yet
  ProgressExpect(&progress, 400);
  ProgressExpect(&progress, 100);  // a later step does not shrink the job
  EXPECT_EQ(progress.iTotal.load(), 400);
  progress.Add(100);
  EXPECT_EQ(progress.Fraction(1000), 250);
  progress.Add(1000);  // an estimate that came out low: the bar stays full
  EXPECT_EQ(progress.Fraction(1000), 1000);
  progress.Cancel();
  progress.Reset();
  EXPECT_FALSE(progress.Cancelled());
  EXPECT_EQ(progress.iTotal.load(), 0);
  EXPECT_FALSE(ProgressCancelled(nullptr));
}

}  // namespace
