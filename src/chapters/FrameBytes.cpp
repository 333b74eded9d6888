/*
 * Turns TagLib frames into raw frame bytes by rendering them inside a temporary tag and dropping
 * the tag's header and padding. SplitFrames walks such bytes one frame at a time.
 */
#include "chapters/FrameBytes.h"

#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>

namespace chapters {

namespace {

constexpr unsigned kHeaderBytes = 10;  // an ID3v2.3/2.4 tag's header, and a frame's

}  // namespace

TagLib::ByteVector RenderFrames(const std::vector<TagLib::ID3v2::Frame*>& frames, unsigned major)
{
    // A tag sets each frame's version as it renders it; a frame alone cannot.
    TagLib::ID3v2::Tag tag;
    // The temporary tag owns each added frame and deletes it when the function returns.
    for (TagLib::ID3v2::Frame* frame : frames)
        tag.addFrame(frame);
    const TagLib::ByteVector rendered = tag.render(major == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
    TagLib::ByteVector body;
    // Splitting stops at the padding the render adds, so only whole frames are kept.
    for (const TagLib::ByteVector& frame : SplitFrames(rendered.mid(kHeaderBytes), major))
        body.append(frame);
    return body;
}

std::vector<TagLib::ByteVector> SplitFrames(const TagLib::ByteVector& body, unsigned major)
{
    std::vector<TagLib::ByteVector> frames;
    unsigned at = 0;
    // A zero byte where a frame ID should start marks padding, which ends the walk.
    while (body.size() - at >= kHeaderBytes && body.at(at) != 0) {
        const TagLib::ByteVector sizeBytes = body.mid(at + 4, 4);
        // A 2.3 frame size is a plain big-endian number; a 2.4 size is sync-safe.
        const unsigned size = major == 3 ? sizeBytes.toUInt(true) : TagLib::ID3v2::SynchData::toUInt(sizeBytes);
        // A zero size, or one that runs past the end, ends the walk; the frames before it are
        // still returned.
        if (size == 0 || size > body.size() - at - kHeaderBytes)
            break;
        frames.push_back(body.mid(at, kHeaderBytes + size));
        at += kHeaderBytes + size;
    }
    return frames;
}

}  // namespace chapters
