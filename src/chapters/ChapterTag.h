#pragma once

#include <string>
#include <vector>

#include "chapters/Chapter.h"

namespace chapters {

// Writing chapters into an ID3v2 tag, through TagLib: one CHAP frame per
// chapter (its element ID, its title as a TIT2 frame and its other frames
// embedded, start and end time, byte offsets 0xFFFFFFFF: "not given") and
// one CTOC frame, top-level and ordered, listing them in order.

// Those frames for `chapters`, rendered as ID3v2.`major` frames (3 or 4),
// back to back; nothing for no chapters.
std::vector<unsigned char> ChapterFrameBytes(const std::vector<Chapter>& chapters, unsigned major);

// `tag` as ReadLeadingFrames gives it (a fresh header, the frames as the
// source has them, no chapter frames, no padding; or empty) with
// `chapters` added after its frames, which stay byte for byte as they were.
// An ID3v2.2 tag, and an ID3v2.4 tag marked unsynchronised as a whole, are
// rendered again by TagLib instead (as ID3v2.3 and 2.4). Without a tag, the
// chapters get an ID3v2.3 tag of their own, the version every chapter
// reader takes whole (see ReaderWarnings). Empty when there is nothing.
std::vector<unsigned char> AddChapters(const std::vector<unsigned char>& tag, const std::vector<Chapter>& chapters);

// `tag` (a whole ID3v2 tag, padding allowed, or empty) with its chapter
// frames replaced by `chapters`, rendered by TagLib in its version (ID3v2.3
// for none or for ID3v2.2).
std::vector<unsigned char> WithChapters(const std::vector<unsigned char>& tag, const std::vector<Chapter>& chapters);

// What a listener's player will make of `chapters` in a tag of version
// `major`: ffmpeg, and the players built on it, read the sizes of the frames
// inside a chapter as plain numbers, and so skip a chapter whose title or
// other embedded frame takes 128 bytes or more in an ID3v2.4 tag (where
// those sizes are sync-safe). One line naming such chapters, or none.
std::vector<std::string> ReaderWarnings(const std::vector<Chapter>& chapters, unsigned major);

}  // namespace chapters
