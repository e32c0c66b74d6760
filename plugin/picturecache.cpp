#include "plugin/picturecache.h"

extern "C" {
#include <libavutil/frame.h>
}

CPictureCache::~CPictureCache() { Clear(); }

void CPictureCache::SetBounds(int64_t llMaxBytes, int32_t iMaxPictures) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_llMaxBytes = llMaxBytes > 0 ? llMaxBytes : 0;
  m_iMaxPictures = iMaxPictures > 0 ? iMaxPictures : 0;
}

int64_t CPictureCache::FrameBytes(const AVFrame* pFrame) {
  int64_t llBytes = 0;
  for (AVBufferRef* pBuffer : pFrame->buf)
    if (pBuffer) llBytes += static_cast<int64_t>(pBuffer->size);
  for (int i = 0; i < pFrame->nb_extended_buf; ++i) llBytes += static_cast<int64_t>(pFrame->extended_buf[i]->size);
  return llBytes;
}

bool CPictureCache::Put(int64_t llNumber, const AVFrame* pFrame, int64_t llPosition) {
  const int64_t llBytes = FrameBytes(pFrame);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_iMaxPictures <= 0 || llBytes > m_llMaxBytes) return false;
  AVFrame* pCopy = av_frame_alloc();
  if (!pCopy) return false;
  if (av_frame_ref(pCopy, pFrame) < 0) {
    av_frame_free(&pCopy);
    return false;
  }
  auto it = m_pictures.find(llNumber);
  if (it != m_pictures.end()) {
    m_llBytes -= FrameBytes(it->second);
    av_frame_free(&it->second);
    m_pictures.erase(it);
  }
  // The new picture competes with the others: when it is the farthest, it is the one that
  // goes. Nobody sees the cache over its bounds: all of this happens under the lock.
  m_pictures.emplace(llNumber, pCopy);
  m_llBytes += llBytes;
  while (static_cast<int32_t>(m_pictures.size()) > m_iMaxPictures || m_llBytes > m_llMaxBytes)
    EvictFarthest(llPosition);
  return m_pictures.count(llNumber) != 0;
}

// Caller holds the lock. The candidates are the lowest and the highest number: one of them
// is the farthest from any position.
void CPictureCache::EvictFarthest(int64_t llPosition) {
  auto first = m_pictures.begin();
  auto last = std::prev(m_pictures.end());
  const int64_t llBelow = llPosition - first->first;
  const int64_t llAbove = last->first - llPosition;
  auto victim = llAbove > llBelow ? last : first;
  m_llBytes -= FrameBytes(victim->second);
  av_frame_free(&victim->second);
  m_pictures.erase(victim);
}

bool CPictureCache::Get(int64_t llNumber, AVFrame* pOut) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_pictures.find(llNumber);
  return it != m_pictures.end() && av_frame_ref(pOut, it->second) >= 0;
}

bool CPictureCache::Holds(int64_t llNumber) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pictures.count(llNumber) != 0;
}

void CPictureCache::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_pictures) av_frame_free(&entry.second);
  m_pictures.clear();
  m_llBytes = 0;
}

int32_t CPictureCache::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int32_t>(m_pictures.size());
}

int64_t CPictureCache::Bytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_llBytes;
}
