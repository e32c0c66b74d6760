// Decoding a recording's pictures through the player module, for the commands that
// fingerprint pictures: the module is loaded and fed as the player window feeds it (the
// stream header, then the recording store's frames in index order) but without pacing, and
// every decoded picture goes to a listener.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mediaplayer.h"
#include "app/recording/mediafileset.h"

// The clock time of each picture of an open recording, counted in display order.
struct SPictureClock {
  bool bRead = false;               // the frame index could be read
  std::u16string wsStartingTime;    // the description's starting time
  std::vector<int64_t> vOffsetsUs;  // picture k's offset into the recording
  int32_t iFrameRate = 25;
  // "YYYY/MM/DD hh:mm:ss.mmm" of picture k (from 0); empty when not known. Pictures past
  // the index's count go on at the frame rate.
  std::string ClockText(int32_t k) const;
};
SPictureClock ReadPictureClock(CMediaFileSet& files);

// Feeds the whole open recording to a new player of the module named "Lumetra Engine" in
// the program's folder and waits until every picture has been decoded and handed to
// `listener`. Empty on success, else what went wrong.
std::string DecodeRecordingPictures(CMediaFileSet& files, IDecodedPictureListener& listener);
// The same for a media file of the given input format ("flv", "h264"), fed as it lies.
std::string DecodeFilePictures(const std::u16string& path, const std::string& format,
                               IDecodedPictureListener& listener);

// The MD5 in lower-case hexadecimal of a decoded picture's bytes.
std::string PictureMd5Hex(const SDecodedPicture& picture);

// Collects the MD5 of every picture (the planes in order, rows without padding).
class CPictureMd5List : public IDecodedPictureListener {
 public:
  void OnDecodedPicture(const SDecodedPicture& picture) override;
  const std::vector<std::string>& Md5s() const { return m_vMd5s; }

 private:
  std::vector<std::string> m_vMd5s;
};
