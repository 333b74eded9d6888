// Chapters read from a file's leading tag (CHAP and CTOC frames, which TagLib
// parses inside one another) and from a list of chapters. The input is a
// cut's range and a choice, then either a whole file (its tag first) or a
// list's bytes. Checked: a read either refuses or gives chapters with unique
// element IDs that end no earlier than they start; those chapters, written
// into a tag alone or added to the file's other frames, read back the same;
// clipped to the cut, they fit in it.

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "chapters/ChapterClip.h"
#include "chapters/ChapterFrames.h"
#include "chapters/ChapterList.h"
#include "chapters/ChapterTag.h"
#include "cue/ChapterSheet.h"
#include "tags/CarriedTags.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void CheckSame(const std::vector<chapters::Chapter>& a, const std::vector<chapters::Chapter>& b, const char* what)
{
    Check(a.size() == b.size(), what);
    for (std::size_t i = 0; i < a.size(); ++i) {
        Check(a[i].id == b[i].id && a[i].startMs == b[i].startMs && a[i].endMs == b[i].endMs &&
                  a[i].title == b[i].title && a[i].otherFrames.size() == b[i].otherFrames.size(),
              what);
    }
}

void FromTag(const std::vector<unsigned char>& file, std::uint64_t from, std::uint64_t length, int rate)
{
    // A file in memory: the reader takes a regular file's descriptor.
    const int fd = ::memfd_create("song", MFD_CLOEXEC);
    Check(fd >= 0, "memfd_create failed");
    Check(::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()), "write failed");
    const chapters::ChapterRead read = chapters::ReadChapters(fd);
    if (read.ok) {
        std::set<std::string> ids;
        for (const chapters::Chapter& chapter : read.chapters) {
            Check(!chapter.id.empty() && ids.insert(chapter.id).second, "an element ID missing or repeated");
            Check(chapter.endMs >= chapter.startMs, "a chapter ends before it starts");
        }
        const chapters::ChapterRead alone = chapters::ChaptersOfTag(chapters::WithChapters({}, read.chapters));
        Check(alone.ok && alone.repairs.empty(), "written chapters do not read back");
        CheckSame(alone.chapters, read.chapters, "written chapters read back otherwise");

        const tags::LeadingFrames others =
            tags::ReadLeadingFrames(fd, [](std::string_view id) { return id != "CHAP" && id != "CTOC"; });
        const chapters::ChapterRead added = chapters::ChaptersOfTag(chapters::AddChapters(others.tag, read.chapters));
        Check(added.ok, "chapters added to the other frames do not read back");
        CheckSame(added.chapters, read.chapters, "chapters added to the other frames read back otherwise");

        const auto clipped = chapters::ClipChapters(read.chapters, from, from + length, rate);
        const std::uint64_t lengthMs = chapters::SampleToMs(length, rate);
        for (const chapters::Chapter& chapter : clipped)
            Check(chapter.startMs <= chapter.endMs && chapter.endMs <= lengthMs, "a clipped chapter leaves the cut");
    } else {
        Check(read.chapters.empty() && !read.error.empty() && read.error.find('\n') == std::string::npos,
              "a refusal is not one line");
    }
    ::close(fd);
}

void FromList(const std::vector<unsigned char>& bytes, std::uint64_t lengthMs)
{
    const cue::ChapterListText list = cue::ReadChapterList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!list.chapters) {
        Check(!list.chapters.Error().empty() && list.chapters.Error().find('\n') == std::string::npos,
              "a refusal is not one line");
        return;
    }
    const chapters::ChaptersResult made = chapters::ChaptersFromList(*list.chapters, lengthMs);
    if (!made.ok)
        return;
    for (std::size_t i = 0; i < made.chapters.size(); ++i) {
        Check(made.chapters[i].startMs < made.chapters[i].endMs && made.chapters[i].endMs <= lengthMs,
              "a listed chapter is empty or runs past the end");
        Check(i == 0 || made.chapters[i].startMs == made.chapters[i - 1].endMs, "listed chapters do not follow on");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool list = in.ConsumeBool();
    const int rate = in.PickValueInArray({8000, 11025, 22050, 32000, 44100, 48000});
    const auto from = in.ConsumeIntegralInRange<std::uint64_t>(0, std::uint64_t(1) << 40);
    const auto length = in.ConsumeIntegralInRange<std::uint64_t>(1, std::uint64_t(1) << 40);
    const std::vector<unsigned char> bytes = in.ConsumeRemainingBytes<unsigned char>();
    if (list)
        FromList(bytes, chapters::SampleToMs(length, rate));
    else
        FromTag(bytes, from, length, rate);
    return 0;
}
