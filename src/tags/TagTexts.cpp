/*
 * Replaces chosen frames of a carried ID3v2 tag by parsing its bytes with TagLib through an
 * in-memory stream read as an MPEG file. It starts a fresh tag when there are no bytes or they
 * hold no ID3v2 tag. It overwrites frames of each requested ID and renders the result as ID3v2.4.
 */
#include "tags/TagTexts.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <memory>

namespace tags {

namespace {

void ReplaceComment(TagLib::ID3v2::Tag& tag, const TagLib::String& text)
{
    // Doomed comments are gathered first, so the frame list is not changed while it is being
    // walked.
    TagLib::ID3v2::FrameList drop;
    for (TagLib::ID3v2::Frame* frame : tag.frameList("COMM")) {
        const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment && comment->description().isEmpty())
            drop.append(frame);
    }
    for (TagLib::ID3v2::Frame* frame : drop)
        tag.removeFrame(frame, true);
    if (text.isEmpty())
        return;
    // The tag takes ownership of the new frame and deletes it with itself.
    auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    comment->setLanguage("XXX");  // ID3v2's "language unknown"
    comment->setText(text);
    tag.addFrame(comment);
}

void ReplaceText(TagLib::ID3v2::Tag& tag, const TagLib::ByteVector& id, const TagLib::String& text)
{
    tag.removeFrames(id);
    if (text.isEmpty())
        return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(text);
    tag.addFrame(frame);
}

}  // namespace

std::vector<unsigned char> WithTagTexts(const std::vector<unsigned char>& carried,
                                        const std::vector<TagText>& texts)
{
    if (texts.empty())
        return carried;
    // TagLib reads a tag only from a file: the carried bytes stand in for one.
    TagLib::ByteVector bytes(reinterpret_cast<const char*>(carried.data()), static_cast<unsigned>(carried.size()));
    TagLib::ByteVectorStream stream(bytes);
    // Declared outside the block so that `tag`, which may point into the file, stays valid until
    // rendering.
    std::unique_ptr<TagLib::MPEG::File> file;
    TagLib::ID3v2::Tag fresh;
    TagLib::ID3v2::Tag* tag = &fresh;
    if (!carried.empty()) {
        file = std::make_unique<TagLib::MPEG::File>(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        // Carried bytes that TagLib cannot read as an ID3v2 tag leave `fresh` in use, so the
        // source's frames are dropped and only the new texts remain.
        if (file->isValid() && file->ID3v2Tag(false))
            tag = file->ID3v2Tag(false);
    }
    for (const TagText& entry : texts) {
        // IDs other than four bytes are skipped silently.
        if (entry.frameId.size() != 4)
            continue;
        const TagLib::String text(entry.text, TagLib::String::UTF8);
        if (entry.frameId == "COMM")
            ReplaceComment(*tag, text);
        else
            ReplaceText(*tag, TagLib::ByteVector(entry.frameId.data(), 4), text);
    }
    // Removing every frame yields no tag at all rather than an empty header.
    if (tag->frameList().isEmpty())
        return {};
    const TagLib::ByteVector rendered = tag->render(TagLib::ID3v2::v4);
    return std::vector<unsigned char>(rendered.begin(), rendered.end());
}

}  // namespace tags
