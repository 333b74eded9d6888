// --set-chapters: a copy of a song with other chapters. Only the tag is
// built anew; everything after the source's tag is copied by the kernel,
// byte for byte, into a file that appears only once it is complete.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "chapters/ChapterList.h"
#include "chapters/ChapterTag.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cue/ChapterSheet.h"
#include "platform/FileIo.h"
#include "platform/NewFile.h"
#include "split/SplitRunner.h"
#include "tags/CarriedTags.h"

namespace cli {

namespace {

// Larger than any real list by far; a mistaken argument (the song itself)
// is not read whole.
constexpr std::size_t kMaxListBytes = 1 << 20;

// A song length no start reaches, for checking a list's order before the
// song is measured.
constexpr std::uint64_t kNoEndYet = std::numeric_limits<std::uint32_t>::max();

// LIST's bytes, from standard input for "-"; false with `why`.
bool ReadList(const std::string& path, std::string& bytes, std::string& why)
{
    const bool standardInput = path == "-";
    platform::FileDescriptor file;
    if (!standardInput) {
        int error = 0;
        file = platform::OpenRegularFile(path, error);
        if (!file.IsOpen()) {
            why = "cannot read " + path + ": " + platform::OpenErrorText(error);
            return false;
        }
    }
    const int fd = standardInput ? STDIN_FILENO : file.Get();
    const std::string name = standardInput ? "the list on standard input" : path;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxListBytes) {
            why = name + " is too large for a list of chapters";
            return false;
        }
    }
}

// Writes the whole tag at the start of the file, leaving the file offset
// after it; false with `err`.
bool WriteTag(int fd, const std::vector<unsigned char>& tag, int& err)
{
    if (::lseek(fd, 0, SEEK_SET) < 0 || !platform::WriteFully(fd, tag.data(), tag.size())) {
        err = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

std::string OutputError(const std::string& output, int err)
{
    if (err == EEXIST)
        return output + " already exists; it is not replaced";
    return "cannot write " + output + ": " + std::strerror(err);
}

// What the mode did: ok, or one line saying why not; notes either way.
struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> notes;  // for standard error: guessed encodings, warnings
};

// OUTPUT (which must not exist) becomes INPUT with the chapters LIST gives
// ("-": standard input) in place of its own.
Outcome SetChapters(const std::string& list, const std::string& input, const std::string& output,
                    const std::string& encoding)
{
    Outcome outcome;
    std::string bytes;
    if (!ReadList(list, bytes, outcome.error))
        return outcome;
    const std::string listName = list == "-" ? "standard input" : list;
    const cue::ChapterListText listed = cue::ReadChapterList(bytes, encoding);
    if (!listed.note.empty())
        outcome.notes.push_back(listName + ": " + listed.note);
    if (!listed.chapters) {
        outcome.error = listName + ": " + listed.chapters.Error();
        return outcome;
    }

    int openError = 0;
    const platform::FileDescriptor source = platform::OpenRegularFile(input, openError);
    const std::optional<std::uint64_t> size = source.IsOpen() ? platform::RegularFileSize(source.Get()) : std::nullopt;
    if (!size) {
        outcome.error = input + ": cannot be opened: " + platform::OpenErrorText(source.IsOpen() ? EIO : openError);
        return outcome;
    }
    // The song's length sets only the last chapter's end, a number of fixed
    // width in the tag. It is measured (every frame header read) on a thread
    // while the kernel copies the audio, and the tag is written again with it.
    std::future<split::SourceShapeResult> measuring =
        std::async(std::launch::async | std::launch::deferred, [&] { return split::MeasureSource(source.Get(), input); });
    const chapters::ChaptersResult ordered = chapters::ChaptersFromList(*listed.chapters, kNoEndYet);
    if (!ordered.ok) {
        outcome.error = listName + ": " + ordered.error;
        return outcome;
    }
    const tags::LeadingFrames kept =
        tags::ReadLeadingFrames(source.Get(), [](std::string_view id) { return id != "CHAP" && id != "CTOC"; });
    if (!kept.warnings.empty()) {
        outcome.error = input + ": its tag cannot be kept whole (" + kept.warnings.front() + "); nothing was written";
        return outcome;
    }
    const std::vector<unsigned char> provisional = chapters::AddChapters(kept.tag, ordered.chapters);

    platform::NewFile out;
    int err = 0;
    const std::uint64_t after = *size - kept.sourceBytes;
    // The kernel copies the rest after the tag, from the file offset the
    // tag's write leaves.
    if (!out.Open(output, err) || !WriteTag(out.Fd(), provisional, err) || !platform::CopyRange(source.Get(), kept.sourceBytes, out.Fd(), after, err)) {
        outcome.error = OutputError(output, err);
        return outcome;
    }
    out.StartWriteback();

    const split::SourceShapeResult shape = measuring.get();
    if (!shape) {
        outcome.error = shape.Error();
        return outcome;
    }
    const chapters::ChaptersResult made =
        chapters::ChaptersFromList(*listed.chapters, chapters::SampleToMs(shape->samples, shape->sampleRate));
    if (!made.ok) {
        outcome.error = listName + ": " + made.error;
        return outcome;
    }
    const std::vector<unsigned char> tag = chapters::AddChapters(kept.tag, made.chapters);
    if (tag.size() != provisional.size()) {
        outcome.error = "the chapters' tag changed its size with the song's length; nothing was written";
        return outcome;
    }
    for (const std::string& warning : chapters::ReaderWarnings(made.chapters, tag.size() > 3 ? tag[3] : 0))
        outcome.notes.push_back("warning: " + warning);
    if (!WriteTag(out.Fd(), tag, err) || !out.Commit(err)) {
        outcome.error = OutputError(output, err);
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

}  // namespace

const char kSetChaptersHelp[] =
    "writes OUTPUT (which must not exist): INPUT with the chapters\n"
    "LIST gives in place of its own, every other tag frame kept and\n"
    "the audio byte for byte. LIST is a CUE sheet (each track's\n"
    "INDEX 01 and TITLE) or lines \"[H:]MM:SS[.mmm] Title\"\n"
    "(\"0:00 Intro\", \"1:02:03.5 - Part two\"), read in any encoding\n"
    "--cue reads; \"-\" reads it from standard input, and an empty\n"
    "LIST removes the chapters. Chapter n runs to the next one's\n"
    "start, the last to the end; each is a CHAP frame (ch0, ch1,\n"
    "...) with its title, listed by one top-level ordered CTOC\n"
    "table. Every cut and split of a file with chapters keeps those\n"
    "it holds, moved to its own time and cut to its length. Example:\n"
    "  orvikta-cut --set-chapters chapters.txt talk.mp3 talk-ch.mp3";

// --set-chapters LIST [--cue-encoding NAME] INPUT OUTPUT
int RunSetChapters(const Call& call)
{
    const Outcome outcome =
        SetChapters(call.optionValue, call.values[0], call.values[1], call.options.text.encoding);
    for (const std::string& note : outcome.notes)
        Say(Printable(note));
    if (!outcome.ok)
        return Refuse(Printable(outcome.error));
    std::printf("%s\n", call.values[1].c_str());
    return 0;
}

}  // namespace cli
