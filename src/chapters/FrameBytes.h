#pragma once

// Between the chapter reader and writer: ID3v2 frames as bytes, always
// rendered and parsed by TagLib.

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>

#include <vector>

namespace chapters {

// The frames, rendered by TagLib as ID3v2.`major` frames (3 or 4) one after
// another, and deleted.
TagLib::ByteVector RenderFrames(const std::vector<TagLib::ID3v2::Frame*>& frames, unsigned major);

// The frames of `body`, back to back as RenderFrames leaves them or as a tag
// body holds them up to its padding: each whole, header first.
std::vector<TagLib::ByteVector> SplitFrames(const TagLib::ByteVector& body, unsigned major);

}  // namespace chapters
