/*
 * Puts chapters into the bytes of an ID3v2 tag by building one CHAP frame per chapter and one CTOC
 * frame with TagLib. FramesOf makes the frames on the heap and hands them on: RenderFrames turns
 * them into raw frame bytes, or a parsed TagLib tag takes them in WithChapters. AddChapters keeps
 * an ID3v2.3 or 2.4 tag's frames as they are, appends the rendered chapter frames and rewrites the
 * header size. For any other version, or a 2.4 tag with header flag 0x80, it passes the work to
 * WithChapters, which parses the whole tag, replaces its chapter frames and renders it again.
 * ReaderWarnings only measures sizes and writes nothing.
 */
#include "chapters/ChapterTag.h"

#include <taglib/chapterframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <memory>
#include <utility>
#include <set>

#include "chapters/FrameBytes.h"

namespace chapters {

namespace {

using TagLib::ByteVector;
namespace ID3v2 = TagLib::ID3v2;

// Both the tag header and each frame header of ID3v2.3 and 2.4 are this many bytes.
constexpr unsigned kHeaderBytes = 10;
// The largest frame ffmpeg reads inside a chapter in an ID3v2.4 tag: a
// sync-safe size under 128 is the same number read plainly.
constexpr std::size_t kPlainReadableFrame = kHeaderBytes + 127;

ByteVector Bytes(const std::vector<unsigned char>& v)
{
    return ByteVector(reinterpret_cast<const char*>(v.data()), static_cast<unsigned>(v.size()));
}

std::vector<unsigned char> Vector(const ByteVector& v)
{
    return std::vector<unsigned char>(v.begin(), v.end());
}

// The element ID's bytes with no terminator, as CHAP and CTOC store them.
ByteVector Id(const std::string& id)
{
    return ByteVector(id.data(), static_cast<unsigned>(id.size()));
}

// An element ID for the table that no chapter has.
std::string TableId(const std::vector<Chapter>& chapters)
{
    std::set<std::string> taken;
    for (const Chapter& chapter : chapters)
        taken.insert(chapter.id);
    std::string id = "toc";
    // Appends the first free number, so chapters named "toc" and "toc1" give the table "toc2".
    for (int n = 1; taken.count(id); ++n)
        id = "toc" + std::to_string(n);
    return id;
}

ID3v2::Frame* ChapterFrameOf(const Chapter& chapter)
{
    ID3v2::FrameList embedded;
    if (!chapter.title.empty()) {
        auto* title = new ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
        title->setText(TagLib::String(chapter.title, TagLib::String::UTF8));
        embedded.append(title);
    }
    // The stored other frames are parsed as ID3v2.4 frames, with sync-safe sizes; one the factory
    // cannot build is dropped from the chapter.
    ID3v2::Header v4;
    v4.setMajorVersion(4);
    for (const std::vector<unsigned char>& other : chapter.otherFrames) {
        if (ID3v2::Frame* frame = ID3v2::FrameFactory::instance()->createFrame(Bytes(other), &std::as_const(v4)))
            embedded.append(frame);
    }
    return new ID3v2::ChapterFrame(Id(chapter.id), chapter.startMs, chapter.endMs, 0xFFFFFFFF, 0xFFFFFFFF, embedded);
}

std::vector<ID3v2::Frame*> FramesOf(const std::vector<Chapter>& chapters)
{
    std::vector<ID3v2::Frame*> frames;
    if (chapters.empty())
        return frames;
    TagLib::ByteVectorList children;
    for (const Chapter& chapter : chapters) {
        frames.push_back(ChapterFrameOf(chapter));
        children.append(Id(chapter.id));
    }
    // The children are listed in the order of `chapters`, and the table's ID cannot clash with any
    // chapter's ID.
    auto* table = new ID3v2::TableOfContentsFrame(Id(TableId(chapters)), children);
    table->setIsTopLevel(true);
    table->setIsOrdered(true);
    frames.push_back(table);
    return frames;
}

ByteVector TagHeader(unsigned major, unsigned flags, unsigned bodyBytes)
{
    ByteVector header("ID3", 3);
    header.append(static_cast<char>(major));
    header.append('\0');
    header.append(static_cast<char>(flags));
    // The tag header's size is sync-safe in both 2.3 and 2.4, and counts the body without these 10
    // bytes.
    header.append(ID3v2::SynchData::fromUInt(bodyBytes));
    return header;
}

}  // namespace

std::vector<unsigned char> ChapterFrameBytes(const std::vector<Chapter>& chapters, unsigned major)
{
    return Vector(RenderFrames(FramesOf(chapters), major));
}

std::vector<unsigned char> AddChapters(const std::vector<unsigned char>& tag, const std::vector<Chapter>& chapters)
{
    if (tag.empty()) {
        if (chapters.empty())
            return {};
        // With no tag, the result is a 2.3 header with no flags, followed by the chapter frames
        // and no padding.
        const std::vector<unsigned char> frames = ChapterFrameBytes(chapters, 3);
        ByteVector whole = TagHeader(3, 0, static_cast<unsigned>(frames.size()));
        whole.append(Bytes(frames));
        return Vector(whole);
    }
    // A tag shorter than a header reads as version 0 and is handed to WithChapters.
    const unsigned major = tag.size() >= kHeaderBytes ? tag[3] : 0;
    const unsigned flags = tag.size() >= kHeaderBytes ? tag[5] : 0;
    // Frames added to a tag unsynchronised as a whole would need the same
    // treatment; TagLib renders such a tag plainly instead.
    if ((major != 3 && major != 4) || (major == 4 && (flags & 0x80)))
        return WithChapters(tag, chapters);
    const std::vector<unsigned char> frames = ChapterFrameBytes(chapters, major);
    // For example, a 110-byte tag whose frames add 60 bytes gives a body of 100 + 60 = 160.
    const std::size_t bodyBytes = tag.size() - kHeaderBytes + frames.size();
    ByteVector whole = TagHeader(major, flags, static_cast<unsigned>(bodyBytes));
    // The old frames are copied byte for byte after a new header that keeps the original version
    // and flags.
    whole.append(Bytes(tag).mid(kHeaderBytes));
    whole.append(Bytes(frames));
    return Vector(whole);
}

std::vector<unsigned char> WithChapters(const std::vector<unsigned char>& tag, const std::vector<Chapter>& chapters)
{
    // TagLib reads a tag only from a file: the bytes stand in for one.
    ByteVector bytes = Bytes(tag);
    TagLib::ByteVectorStream stream(bytes);
    std::unique_ptr<TagLib::MPEG::File> file;
    ID3v2::Tag fresh;
    ID3v2::Tag* parsed = &fresh;
    if (!tag.empty()) {
        // TagLib reads the in-memory stream as an MPEG file without reading audio properties; if
        // no ID3v2 tag is found, `fresh` stays in use.
        file = std::make_unique<TagLib::MPEG::File>(&stream, ID3v2::FrameFactory::instance(), false);
        if (file->isValid() && file->ID3v2Tag(false))
            parsed = file->ID3v2Tag(false);
    }
    // The old chapter frames go first, so the new ones replace them rather than add to them.
    parsed->removeFrames("CHAP");
    parsed->removeFrames("CTOC");
    for (ID3v2::Frame* frame : FramesOf(chapters))
        parsed->addFrame(frame);
    // With no frames left, the result is empty rather than a tag that holds only a header.
    if (parsed->frameList().isEmpty())
        return {};
    // Version 4 is kept only when the input says 4; an empty tag, a 2.2 tag or a 2.3 tag is
    // rendered as 2.3.
    const unsigned major = tag.size() >= kHeaderBytes && tag[3] == 4 ? 4 : 3;
    return Vector(parsed->render(major == 3 ? ID3v2::v3 : ID3v2::v4));
}

std::vector<std::string> ReaderWarnings(const std::vector<Chapter>& chapters, unsigned major)
{
    if (major != 4)
        return {};
    std::string named;
    std::size_t count = 0;
    for (const Chapter& chapter : chapters) {
        // A UTF-8 title frame: the header, the encoding byte, the text.
        bool skipped = kHeaderBytes + 1 + chapter.title.size() > kPlainReadableFrame;
        // A title of 127 UTF-8 bytes makes a 138-byte frame, over the 137 limit. Each embedded
        // frame is measured whole, header included.
        for (const std::vector<unsigned char>& other : chapter.otherFrames)
            skipped = skipped || other.size() > kPlainReadableFrame;
        if (!skipped)
            continue;
        // Every skipped chapter is counted, but only the first three are named.
        if (++count <= 3)
            named += (named.empty() ? "\"" : ", \"") + chapter.id + "\"";
    }
    if (count == 0)
        return {};
    return {"ffmpeg and the players built on it will not show " + std::to_string(count) + " chapter" +
            (count == 1 ? "" : "s") + " (" + named + (count > 3 ? ", ..." : "") +
            "): in an ID3v2.4 tag they skip a chapter whose title or picture takes 128 bytes or more"};
}

}  // namespace chapters
