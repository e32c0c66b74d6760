/*
 * Publishes an immutable snapshot of the opened recording and rebuilds a standalone state from
 * one. PublishOpenedRecording fills a new snapshot outside the lock and swaps it in under
 * m_openedMutex; OpenedRecording hands out the current pointer under that same mutex.
 */
#include "app/recording/recordingstate.h"

CRecordingState::CRecordingState() : m_opened(std::make_shared<const SOpenedRecording>()) {}

void CRecordingState::PublishOpenedRecording(std::string sStreamHeader) {
  auto opened = std::make_shared<SOpenedRecording>();
  // Assigning through the base reference copies only the SRecordingFacts part, not the live
  // atomics or the key.
  static_cast<SRecordingFacts&>(*opened) = *this;
  opened->m_sStreamHeader = std::move(sStreamHeader);
  opened->m_iFrameRateAtOpen = m_iFrameRate.load();
  opened->m_iFrameCountAtOpen = m_iFrameCount.load();
  std::shared_ptr<const SOpenedRecording> published = std::move(opened);
  std::lock_guard<std::mutex> lock(m_openedMutex);
  m_opened.swap(published);
  // The previous snapshot is released after the lock by whoever holds it last.
}

std::shared_ptr<const SOpenedRecording> CRecordingState::OpenedRecording() const {
  std::lock_guard<std::mutex> lock(m_openedMutex);
  return m_opened;
}

std::unique_ptr<CRecordingState> StateForOpenedRecording(const SOpenedRecording& opened, const CRecordingState& live) {
  auto state = std::make_unique<CRecordingState>();
  static_cast<SRecordingFacts&>(*state) = opened;
  state->m_iFrameCount.store(opened.m_iFrameCountAtOpen);
  // The frame rate and key come from the live state, not from the snapshot.
  state->m_iFrameRate.store(live.m_iFrameRate.load());
  state->m_key.SetDecryptionKey(live.m_key.GetText());
  return state;
}
