// CPictureCache: decoded pictures kept by picture number, so that stepping back and forth
// through a group of pictures decodes that group once instead of once per step.
//
// The pictures are references to the decoder's own frames (no copy). The cache is bounded
// by a number of pictures and a number of bytes, whichever is reached first; when a new
// picture would exceed either, the pictures farthest from the position being looked at go
// first. Thread-safe: the player thread fills it, the program's thread reads it.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

struct AVFrame;

class CPictureCache {
 public:
  static constexpr int64_t kDefaultMaxBytes = int64_t{256} << 20;
  static constexpr int32_t kDefaultMaxPictures = 64;

  CPictureCache() = default;
  ~CPictureCache();
  CPictureCache(const CPictureCache&) = delete;
  CPictureCache& operator=(const CPictureCache&) = delete;

  // Changes the bounds; pictures beyond the new ones go at the next Put.
  void SetBounds(int64_t llMaxBytes, int32_t iMaxPictures);
  // Keeps a reference to pFrame as picture llNumber (replacing one kept under that number),
  // then evicts the pictures farthest from llPosition, the new one included, until both
  // bounds hold. False when it is not kept.
  bool Put(int64_t llNumber, const AVFrame* pFrame, int64_t llPosition);
  // Makes pOut (unreferenced by the caller) a new reference to picture llNumber. False when
  // that picture is not kept.
  bool Get(int64_t llNumber, AVFrame* pOut) const;
  bool Holds(int64_t llNumber) const;
  void Clear();
  int32_t Count() const;
  int64_t Bytes() const;
  // The bytes a decoded frame occupies: the sizes of the buffers it refers to.
  static int64_t FrameBytes(const AVFrame* pFrame);

 private:
  void EvictFarthest(int64_t llPosition);

  mutable std::mutex m_mutex;
  std::map<int64_t, AVFrame*> m_pictures;
  int64_t m_llBytes = 0;
  int64_t m_llMaxBytes = kDefaultMaxBytes;
  int32_t m_iMaxPictures = kDefaultMaxPictures;
};
