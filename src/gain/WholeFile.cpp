/*
 * Opens an MP3 source once and writes a whole new file from it. The order is a leading ID3v2 tag
 * with room held back, then the audio (edited field by field, or copied by the kernel), then the
 * trailing tags, then the LAME tag patched in place, and last the tag frames rendered into the
 * held room. At the end the output is read back to check it. OpenSource supplies the descriptor,
 * layout and tags that RewriteFile relies on. RewriteFile may start over on the same empty output
 * when afterPass asks for a retry, or when what it added outgrows the room.
 */
#include "gain/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "gain/LameTagGain.h"
#include "gain/FileIo.h"
#include "platform/FileIo.h"
#include "platform/NewFile.h"

namespace gain {

namespace {

std::string ErrorText(int err)
{
    // strerror(0) would give the text for success, so a failure that left errno at 0 is reported
    // as EIO.
    return std::strerror(err != 0 ? err : EIO);
}

// Reads the written output back as a source is read.
std::string CheckOutput(const OpenedSource& source, int out, std::uint64_t audioAt, const TagChange& change,
                        const std::string& outputName)
{
    // Offsets are compared relative to each file's tagEnd. The output's audio must begin exactly
    // where its leading tag ends, with the same junk before the first frame and the same audio
    // length as the source. If the tags cannot be read, any text that was set fails the check.
    std::string why;
    const auto layout = ReadLayout(out, outputName, why);
    const SourceLayout& was = source.layout;
    if (!layout || layout->tagEnd != audioAt || layout->audioStart - layout->tagEnd != was.audioStart - was.tagEnd ||
        layout->audioEnd - layout->tagEnd != was.audioEnd - was.tagEnd)
        return "the new " + outputName + " did not read back as written" + (why.empty() ? "" : ": " + why);
    const auto tags = SourceTags::Read(out, *layout, outputName, why);
    for (const TagText& t : change.set) {
        // The name is upper-cased in ASCII before lookup. With nothing in change.set, only the
        // layout is checked.
        std::string upper = t.name;
        for (char& c : upper)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (!tags || tags->Text(upper) != t.value)
            return "the new " + outputName + "'s tag did not read back as written (" + t.name + ")";
    }
    return "";
}

}  // namespace

std::unique_ptr<OpenedSource> OpenSource(const std::string& path, bool noFollow, std::string& error)
{
    auto source = std::make_unique<OpenedSource>();
    source->path = path;
    // A file to be replaced in place must be the file itself, not a link to it.
    struct stat link {};
    // When lstat fails the check is skipped, and opening the file then reports the error.
    if (noFollow && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        error = path + " is a symbolic link; only a file itself is replaced in place";
        return nullptr;
    }
    int openError = 0;
    source->fd = platform::OpenRegularFile(path, openError);
    if (!source->fd.IsOpen()) {
        error = "cannot read " + path + ": " + platform::OpenErrorText(openError);
        return nullptr;
    }
    const int fd = source->fd.Get();
    if (::fstat(fd, &source->st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // ReadLayout and SourceTags::Read fill error themselves.
    const auto layout = ReadLayout(fd, path, error);
    if (!layout)
        return nullptr;
    source->layout = *layout;
    source->tags = SourceTags::Read(fd, source->layout, path, error);
    if (!source->tags)
        return nullptr;
    return source;
}

std::string RewriteFile(OpenedSource& source, Rewrite& rewrite, int out, const std::string& outputName,
                        PassResult& pass)
{
    const SourceLayout& layout = source.layout;
    const int in = source.fd.Get();
    // This is the tag room for the texts set now plus the room afterPass asked for.
    std::size_t room = RoomNeeded(TagMajor(*source.tags), rewrite.change) + rewrite.room;
    unsigned char opening[10];
    // This tells whether the bytes copied as audio, at tagEnd, open with another ID3v2 header; it
    // needs at least 10 bytes of audio to tell.
    const bool audioOpensWithTag = layout.audioEnd - layout.tagEnd >= sizeof opening &&
                                   platform::ReadFully(in, opening, sizeof opening, layout.tagEnd) &&
                                   Id3v2Size(opening, sizeof opening) > 0;
    for (int attempt = 0;; ++attempt) {
        // Every retry starts again from an empty output at offset 0.
        if (attempt > 0 && (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) != 0))
            return WriteError(outputName, errno);
        // The change is copied on each attempt, so texts that afterPass added on an earlier
        // attempt do not pile up.
        TagChange change = rewrite.change;
        int err = 0;
        const auto tagRoom = WriteLeadingTag(*source.tags, change, room, audioOpensWithTag, out, err);
        if (!tagRoom)
            return err == 0 ? "cannot read " + source.path : WriteError(outputName, err);
        // With no leading tag written, the audio stands at offset 0.
        const std::uint64_t audioAt = tagRoom->none ? 0 : tagRoom->offset + tagRoom->bytes;
        if (rewrite.edit) {
            rewrite.edit->Restart();
            pass = RewriteAudio(in, layout, out, audioAt, *rewrite.edit, rewrite.inputCrc, source.path, outputName);
            if (!pass.ok)
                return pass.error;
        } else {
            // The audio stays as it is: the kernel copies it.
            pass = {};
            if (!platform::CopyRange(in, layout.tagEnd, out, layout.audioEnd - layout.tagEnd, err))
                return WriteError(outputName, err);
            pass.ok = true;
            // The junk between the source's tag and its first frame is copied too. With audioAt at
            // 4096 and 3 bytes of junk, the Info frame lands at 4099.
            pass.infoOutputOffset = audioAt + (layout.audioStart - layout.tagEnd);
        }
        if (rewrite.afterPass) {
            const std::string why = rewrite.afterPass(pass, change);
            if (why == kRetry)
                continue;
            if (!why.empty())
                return why;
        }
        if (!WriteTrailingTags(in, layout, *source.tags, change, out, err))
            return WriteError(outputName, err);

        // The Info frame is patched only when the audio was edited, the source has a LAME tag and
        // a hook was given. The source's frame is read whole and written over the copy that the
        // pass wrote at infoOutputOffset.
        if (rewrite.edit && layout.info && layout.info->hasLame && rewrite.lame) {
            std::vector<unsigned char> frame(std::size_t(layout.infoSize));
            if (!platform::ReadFully(in, frame.data(), frame.size(), layout.audioStart))
                return "cannot read " + source.path + ": " + ErrorText(errno);
            LameTag tag = layout.info->lame;
            if (rewrite.lame(tag, pass.outputCrc))
                std::memcpy(frame.data() + layout.info->lameOffset, tag.data(), tag.size());
            else
                StoreLameTag(frame.data(), layout.info->lameOffset, tag);
            if (!WriteFullyAt(out, frame.data(), frame.size(), pass.infoOutputOffset, err))
                return WriteError(outputName, err);
        }

        if (!tagRoom->none) {
            // If the frames no longer fit the room held, the room is sized from the final change
            // plus 1024 bytes of slack, and the whole write is run again.
            const auto frames = RenderRoom(*tagRoom, change);
            if (!frames) {
                // What the pass added does not fit the room left for it: again, with room enough.
                room = RoomNeeded(tagRoom->major, change) + 1024;
                continue;
            }
            if (!WriteFullyAt(out, frames->data(), frames->size(), tagRoom->offset, err))
                return WriteError(outputName, err);
        }
        // The check runs only after every byte, including the patched LAME tag and the tag room,
        // has been written.
        return CheckOutput(source, out, audioAt, change, outputName);
    }
}

}  // namespace gain
