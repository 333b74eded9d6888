#include "CarriedTags.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

// Frames whose content is measured against the whole song's timeline or
// bytes: after a cut they would point players at the wrong length, times or
// offsets.
//   TLEN length, TSIZ byte size (v2.3), ETCO event times, MLLT a byte/time
//   lookup table, SYTC tempo times, SYLT timed lyrics, POSS a playing
//   position, SEEK/ASPI offsets into the file, CHAP/CTOC chapter times.
constexpr std::array<std::string_view, 12> kTimelineFrames = {
    "TLEN", "TSIZ", "ETCO", "MLLT", "SYTC", "SYLT", "POSS", "SEEK", "ASPI", "CHAP", "CTOC", "RBUF"};

// Gapless players read the encoder delay, padding and sample count of the
// whole song from this comment; kept, it would trim the cut wrongly.
constexpr std::string_view kGaplessInfo = "iTunSMPB";

bool MakesCutWrong(const TagLib::ID3v2::Frame& frame)
{
    const TagLib::ByteVector id = frame.frameID();
    const std::string_view idView(id.data(), id.size());
    for (const auto& timeline : kTimelineFrames) {
        if (idView == timeline)
            return true;
    }
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(&frame))
        return text->description().upper() == TagLib::String(std::string(kGaplessInfo)).upper();
    if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(&frame))
        return comment->description().upper() == TagLib::String(std::string(kGaplessInfo)).upper();
    return false;
}

// Only a tag at the very start is the source's leading tag; TagLib would also
// find one further in, past junk.
bool StartsWithId3v2(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return false;
    char magic[3] = {};
    return std::fread(magic, 1, sizeof magic, file.get()) == sizeof magic && std::string_view(magic, 3) == "ID3";
}

}  // namespace

std::vector<unsigned char> CarriedId3v2Tag(const std::string& sourcePath)
{
    if (!StartsWithId3v2(sourcePath))
        return {};
    // Read-only stream: TagLib's own file opening asks for write access first.
    TagLib::FileStream stream(sourcePath.c_str(), true);
    if (!stream.isOpen())
        return {};
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid() || !file.hasID3v2Tag())
        return {};
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    if (!tag)
        return {};

    // Collect first: removing a frame invalidates the list being walked.
    TagLib::ID3v2::FrameList drop;
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        if (MakesCutWrong(*frame))
            drop.append(frame);
    }
    for (TagLib::ID3v2::Frame* frame : drop)
        tag->removeFrame(frame, true);  // only the copy in memory; the file is never saved
    if (tag->frameList().isEmpty())
        return {};

    const auto version = tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    const TagLib::ByteVector bytes = tag->render(version);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}
