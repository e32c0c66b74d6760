// The plug-in's arithmetic and its reader-writer lock, without FFmpeg or a device.
#include "plugin/pacing.h"
#include "plugin/rwlock.h"
#include "plugin/tempofilter.h"
#include "plugin/videotransform.h"
#include "videowindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// Destination size and placement

struct SDestCase {
  int sw, sh, ww, wh;
  bool keep;
  int dw, dh;
};

TEST(VideoGeometry, DestinationSizeFollowsAspectRules) {
  const SDestCase cases[] = {
      {704, 288, 640, 480, true, 586, 480},   // 2.444 halves to 1.222; wider window: bars left/right
      {704, 576, 640, 480, true, 586, 480},   // the same ratio without halving
      {352, 576, 640, 480, true, 293, 480},   // 0.611 stays
      {1280, 720, 640, 480, true, 640, 360},  // wider picture: bars top and bottom
      {640, 480, 640, 480, true, 640, 480},   // same ratio: the whole window
      {176, 1000, 640, 480, true, 337, 480},  // 0.176 doubles twice to 0.704
      {704, 288, 640, 480, false, 640, 480},  // no aspect keeping: the window
      {1280, 720, 960, 540, false, 960, 540},
  };
  for (const SDestCase& c : cases) {
    SPictureSize s = ComputeDestinationSize(c.sw, c.sh, c.ww, c.wh, c.keep);
    EXPECT_EQ(s.iWidth, c.dw) << c.sw << "x" << c.sh << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(s.iHeight, c.dh) << c.sw << "x" << c.sh << " in " << c.ww << "x" << c.wh;
  }
}

TEST(VideoGeometry, PictureIsCentredInTheBottomUpBuffer) {
  const int stride = BitmapRowStride24(640);
  ASSERT_EQ(stride, 1920);
  // 586x480 in 640x480: the top row is the buffer's last row, 27 columns in.
  EXPECT_EQ(DestinationTopRowOffset(stride, 640, 480, 586, 480), stride * 479 + 3 * 27);
  // 640x360 in 640x480: 60 rows of bars below and above.
  EXPECT_EQ(DestinationTopRowOffset(stride, 640, 480, 640, 360), stride * 359 + stride * 60);
  EXPECT_EQ(BitmapRowStride24(3), 12);  // rows padded to 4 bytes
}

// ---------------------------------------------------------------------------------------
// Rotation

// A w x h plane with distinct values and padding bytes that must not move.
std::vector<uint8_t> MakePlane(int w, int h, int line, uint8_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(line) * h, 0xEE);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) v[static_cast<size_t>(r) * line + c] = static_cast<uint8_t>(seed + r * 31 + c * 7);
  return v;
}

// Where source sample (r, c) of a w x h plane lands after `turns` quarter turns clockwise.
void Rotated(int turns, int w, int h, int r, int c, int* pr, int* pc) {
  switch (turns) {
    case 1: *pr = c; *pc = h - 1 - r; break;
    case 2: *pr = h - 1 - r; *pc = w - 1 - c; break;
    default: *pr = w - 1 - c; *pc = r; break;
  }
}

TEST(VideoRotation, EveryPlaneTurnsAsAWhole) {
  const struct { int w, h; } sizes[] = {{8, 6}, {7, 5}, {2, 2}, {16, 4}};
  for (auto size : sizes) {
    const int w = size.w, h = size.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int line0 = w + 5, line1 = cw + 3;
    auto y = MakePlane(w, h, line0, 1), u = MakePlane(cw, ch, line1, 50), v = MakePlane(cw, ch, line1, 90);
    for (int turns = 1; turns <= 3; ++turns) {
      SYuvPlanes planes{{y.data(), u.data(), v.data()}, {line0, line1, line1}};
      std::vector<uint8_t> buffer;
      ASSERT_TRUE(RotateYuv420(planes, w, h, turns, buffer));
      const std::vector<uint8_t>* src[3] = {&y, &u, &v};
      const int pw[3] = {w, cw, cw}, ph[3] = {h, ch, ch}, pl[3] = {line0, line1, line1};
      for (int k = 0; k < 3; ++k) {
        if (turns & 1) {
          EXPECT_EQ(planes.iLinesize[k], k == 0 ? h : ch);
        }
        for (int r = 0; r < ph[k]; ++r)
          for (int c = 0; c < pw[k]; ++c) {
            int dr, dc;
            Rotated(turns, pw[k], ph[k], r, c, &dr, &dc);
            ASSERT_EQ(planes.pData[k][static_cast<size_t>(dr) * planes.iLinesize[k] + dc],
                      (*src[k])[static_cast<size_t>(r) * pl[k] + c])
                << "plane " << k << " turns " << turns << " size " << w << "x" << h;
          }
      }
    }
  }
}

TEST(VideoRotation, RefusesWhatItCannotTurn) {
  std::vector<uint8_t> y(64), u(16), v(16), buffer;
  SYuvPlanes planes{{y.data(), u.data(), v.data()}, {8, 4, 4}};
  EXPECT_FALSE(RotateYuv420(planes, 8, 8, 0, buffer));
  EXPECT_FALSE(RotateYuv420(planes, 8, 8, 4, buffer));
  EXPECT_FALSE(RotateYuv420(planes, 9, 8, 1, buffer));  // line size shorter than the width
  planes.pData[2] = nullptr;
  EXPECT_FALSE(RotateYuv420(planes, 8, 8, 1, buffer));
}

// ---------------------------------------------------------------------------------------
// FillPixels

TEST(VideoFallback, ConversionFormula) {
  struct { int y, u, v, b, g, r; } cases[] = {
      {16, 128, 128, 0, 0, 0},        // black
      {235, 128, 128, 255, 255, 255},  // white
      {81, 90, 240, 0, 0, 255},        // red, clamped
      {126, 128, 128, 128, 128, 128},
  };
  for (auto c : cases) {
    uint8_t bgr[3];
    YuvToBgr(c.y, c.u, c.v, bgr);
    EXPECT_NEAR(bgr[0], c.b, 1) << c.y << "," << c.u << "," << c.v;
    EXPECT_NEAR(bgr[1], c.g, 1);
    EXPECT_NEAR(bgr[2], c.r, 2);
  }
}

TEST(VideoFallback, WindowLargerThanPictureReadsOnlyThePicture) {
  // A 4x2 picture in exactly sized planes (no padding): reading beyond it would leave the
  // vectors, which the address sanitizer build reports.
  std::vector<uint8_t> y(4 * 2, 235), u(2 * 1, 128), v(2 * 1, 128);
  SYuvPlanes planes{{y.data(), u.data(), v.data()}, {4, 2, 2}};
  const int ww = 6, wh = 3, stride = BitmapRowStride24(ww);
  std::vector<uint8_t> out(static_cast<size_t>(stride) * wh, 0x55);
  FillPixels(&planes, 4, 2, out.data(), stride, ww, wh);
  for (int i = 0; i < wh; ++i)
    for (int j = 0; j < ww; ++j) {
      const uint8_t* p = out.data() + static_cast<size_t>(wh - 1 - i) * stride + 3 * j;
      const int expected = (i < 2 && j < 4) ? 255 : 0;  // white inside, black outside
      EXPECT_EQ(p[0], expected) << i << "," << j;
      EXPECT_EQ(p[2], expected) << i << "," << j;
    }
  // Not a three-plane picture: all black.
  std::fill(out.begin(), out.end(), 0x55);
  FillPixels(nullptr, 4, 2, out.data(), stride, ww, wh);
  for (int i = 0; i < wh; ++i)
    for (int j = 0; j < 3 * ww; ++j) EXPECT_EQ(out[static_cast<size_t>(i) * stride + j], 0);
}

// ---------------------------------------------------------------------------------------
// Pacing arithmetic

TEST(Pacing, TimestampDistanceGivesTheWait) {
  struct { int64_t pts, prev; int num, den; double speed; bool audio; int buffer, ms; } cases[] = {
      {2000, 1000, 1, 1000, 2.0, false, 0, 500},   // 1000 units at speed 2
      {1040, 1000, 1, 1000, 1.0, false, 0, 40},
      {3000, 1000, 1, 1000, 1.0, false, 0, 0},     // a jump of 2 s: no wait
      {2000, 1000, 1, 1000, 1.0, false, 0, 0},     // exactly 1000 ms: no wait
      {1000, 2000, 1, 1000, 1.0, false, 0, 0},     // backwards
      {1000, 1000, 1, 1000, 1.0, false, 0, 0},
      {3600, 0, 1, 90000, 1.0, false, 0, 40},      // 90 kHz clock
      {1100, 1000, 1, 1000, 1.0, true, 85, 15},    // less one audio buffer
      {1050, 1000, 1, 1000, 1.0, true, 85, 0},     // not below 0
      {1000, INT64_MIN, 1, 1000, 1.0, false, 0, 0},  // previous had no time stamp
  };
  for (auto c : cases)
    EXPECT_EQ(TimestampWaitMs(c.pts, c.prev, c.num, c.den, c.speed, c.audio, c.buffer), c.ms)
        << c.pts << " after " << c.prev;
}

TEST(Pacing, LiveModeThinsLatePictures) {
  struct { int64_t lag; int everyNth; } cases[] = {
      {1000000, 1}, {1048575, 1}, {1048576, 2}, {2097151, 2}, {2097152, 4}, {3145727, 4}, {3145728, 8}};
  for (auto c : cases) {
    int counter = 0, shown = 0;
    for (int i = 0; i < 64; ++i) shown += LiveModeShowsPicture(5000000, 5000000 + c.lag, &counter) ? 1 : 0;
    EXPECT_EQ(shown, 64 / c.everyNth) << "lag " << c.lag;
  }
  int counter = 0;
  EXPECT_TRUE(LiveModeShowsPicture(100, 200, &counter));
  EXPECT_EQ(counter, 0);  // pictures in time are not counted
}

TEST(Pacing, FrameIntervalAndAudioBufferSizes) {
  EXPECT_EQ(FrameIntervalMs(25.0, 1.0), 40);
  EXPECT_EQ(FrameIntervalMs(25.0, 2.0), 20);
  EXPECT_EQ(FrameIntervalMs(0.0, 1.0), 0);
  struct { int bps, size; } cases[] = {
      {16000, 4096}, {32000, 4096}, {32775, 4096}, {32776, 8192}, {176400, 32768}, {192000, 32768},
      {384000, 65536}};
  for (auto c : cases) EXPECT_EQ(AudioBufferBytes(c.bps), c.size) << c.bps;
}

// The rate decoded sound is resampled to: the device plays its own rate, the stream goes
// by at the speed (within 1/16 .. 16).
TEST(Pacing, SpeedScaledRate) {
  struct { int rate; double speed; int out; } cases[] = {
      {48000, 1.0, 48000}, {48000, 2.0, 24000}, {48000, 0.25, 192000}, {44100, 3.0, 14700},
      {44100, 16.0, 2756},  // 2756.25, rounded
      {48000, 0.0, 48000}, {48000, -2.0, 48000},  // not a speed: as 1
      {48000, 1e-9, 768000}, {48000, 1000.0, 3000},  // held to 1/16 .. 16
      {0, 2.0, 0}};
  for (auto c : cases) EXPECT_EQ(SpeedScaledRate(c.rate, c.speed), c.out) << c.rate << " x" << c.speed;
}

// The atempo chain that keeps the pitch: factors within one filter's best range whose
// product is the speed (held within 1/16 .. 16 like the resampled rate).
TEST(Pacing, AtempoChainMultipliesToTheSpeed) {
  struct { double speed; double product; size_t filters; } cases[] = {
      {2.0, 2.0, 1}, {0.5, 0.5, 1}, {1.5, 1.5, 1}, {3.0, 3.0, 2}, {4.0, 4.0, 2}, {10.0, 10.0, 4},
      {1.0 / 3, 1.0 / 3, 2}, {0.1, 0.1, 4}, {1.0, 1.0, 1},
      {0.0, 1.0, 1}, {-4.0, 1.0, 1},            // not a speed: as 1
      {1000.0, 16.0, 4}, {1e-6, 1.0 / 16, 4}};  // held to 1/16 .. 16
  for (auto c : cases) {
    const std::vector<double> factors = AtempoFactors(c.speed);
    double product = 1.0;
    for (double f : factors) {
      EXPECT_GE(f, 0.5) << "x" << c.speed;
      EXPECT_LE(f, 2.0) << "x" << c.speed;
      product *= f;
    }
    EXPECT_NEAR(product, c.product, 1e-9) << "x" << c.speed;
    EXPECT_EQ(factors.size(), c.filters) << "x" << c.speed;
  }
}

// ---------------------------------------------------------------------------------------
// Reader-writer lock

bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ReadWriteLock, WaitingWriterKeepsNewReadersOut) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockShared());
  std::atomic<int> order{0};
  std::atomic<int> writerAt{0}, thirdReaderAt{0};
  std::thread reader2([&] {
    lock.LockShared();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lock.Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.GetCounts().iActiveReaders == 2; }));
  std::thread writer([&] {
    lock.LockExclusive();
    writerAt = ++order;
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.Unlock();
    EXPECT_FALSE(lock.IsLockedByCurrentThread());
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.GetCounts().iPendingWriters == 1; }));
  std::thread reader3([&] {
    lock.LockShared();
    thirdReaderAt = ++order;
    lock.Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.GetCounts().iPendingReaders == 1; }));
  EXPECT_EQ(order.load(), 0);
  EXPECT_FALSE(lock.IsLockedByCurrentThread());
  lock.Unlock();
  reader2.join();
  writer.join();
  reader3.join();
  EXPECT_EQ(writerAt.load(), 1);
  EXPECT_EQ(thirdReaderAt.load(), 2);
  auto counts = lock.GetCounts();
  EXPECT_EQ(counts.iMode, CReadWriteLock::modeFree);
  EXPECT_EQ(counts.iActiveReaders + counts.iPendingReaders + counts.iPendingWriters, 0);
}

TEST(ReadWriteLock, WriterHandsOverToWaitingWriterBeforeReaders) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockExclusive());
  std::atomic<int> order{0}, secondWriterAt{0}, readerAt{0};
  std::thread writer2([&] {
    lock.LockExclusive();
    secondWriterAt = ++order;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.GetCounts().iPendingWriters == 1; }));
  std::thread reader([&] {
    lock.LockShared();
    readerAt = ++order;
    lock.Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.GetCounts().iPendingReaders == 1; }));
  lock.Unlock();
  EXPECT_EQ(lock.GetCounts().iMode, CReadWriteLock::modeExclusive);  // handed over, not freed
  writer2.join();
  reader.join();
  EXPECT_EQ(secondWriterAt.load(), 1);
  EXPECT_EQ(readerAt.load(), 2);
}

TEST(ReadWriteLock, TimeoutsUndoTheirPendingCounts) {
  CReadWriteLock lock;
  std::atomic<bool> release{false};
  std::thread writer([&] {
    lock.LockExclusive();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.GetCounts().iMode == CReadWriteLock::modeExclusive; }));
  EXPECT_FALSE(lock.LockShared(0));
  EXPECT_FALSE(lock.LockExclusive(10));
  auto counts = lock.GetCounts();
  EXPECT_EQ(counts.iPendingReaders, 0);
  EXPECT_EQ(counts.iPendingWriters, 0);
  release = true;
  writer.join();
  EXPECT_TRUE(lock.LockShared(0));
  EXPECT_FALSE(lock.LockExclusive(10));  // a reader holds it
  EXPECT_EQ(lock.GetCounts().iPendingWriters, 0);
  lock.Unlock();
  EXPECT_TRUE(lock.LockExclusive(0));
  lock.Unlock();
}

TEST(ReadWriteLockDeathTest, DestroyedWhileReaderHoldsItIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* pLock = new CReadWriteLock();
        pLock->LockShared();
        delete pLock;
      },
      "RWL pr=0 ar=1 pw=0");
}

}  // namespace
