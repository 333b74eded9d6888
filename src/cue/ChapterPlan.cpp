/*
 * Turns the chapters stored in one MP3's tag into a split plan. PlanChapterSplit opens the file
 * once and measures it with split::MeasureSource. It reads the chapters from that same descriptor,
 * then checks each chapter's start against the file's length and against the chapter before it. It
 * then lays out one TrackCut per chapter with its title and "n/N" tags. Repairs the chapter reader
 * reports become notes, which a refusal keeps too, and the names pass through MakeNamesDistinct
 * only after every part is built.
 */
#include "cue/ChapterPlan.h"

#include "chapters/ChapterFrames.h"
#include "platform/FileIo.h"
#include "platform/Format.h"
#include "split/TrackNames.h"

namespace cue {

namespace {

// Zero-pads on the left up to `width` and keeps a longer number whole: Padded(7, 2) is "07",
// Padded(123, 2) is "123".
std::string Padded(std::size_t number, int width)
{
    std::string text = std::to_string(number);
    if (text.size() < static_cast<std::size_t>(width))
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

// "chapter 3 "Title"" for messages.
std::string Named(std::size_t index, const chapters::Chapter& chapter)
{
    return "chapter " + std::to_string(index + 1) + (chapter.title.empty() ? "" : " \"" + chapter.title + "\"");
}

// The refusal carries `notes`, so chapter repairs found before the failure still reach the user.
AlbumPlan Refused(const std::string& why, std::vector<std::string> notes = {})
{
    AlbumPlan plan;
    plan.notes = std::move(notes);
    plan.tracks = platform::Fail(why);
    return plan;
}

}  // namespace

AlbumPlan PlanChapterSplit(const std::string& input)
{
    // Opened once: the chapters and the frames are read from the same file.
    int error = 0;
    const platform::FileDescriptor file = platform::OpenRegularFile(input, error);
    if (!file.IsOpen())
        return Refused(input + ": cannot be opened: " + platform::OpenErrorText(error));
    const split::SourceShapeResult measured = split::MeasureSource(file.Get(), input);
    if (!measured)
        return Refused(measured.Error());
    const split::SourceShape& shape = *measured;
    const chapters::ChapterRead read = chapters::ReadChapters(file.Get());
    std::vector<std::string> notes;
    for (const std::string& repair : read.repairs)
        notes.push_back(input + ": " + repair);
    if (!read.ok)
        return Refused(input + ": its chapters cannot be read: " + read.error, notes);
    if (read.chapters.empty())
        return Refused(input + " has no chapters (no CHAP frames in its ID3v2 tag)", notes);

    const int rate = shape.sampleRate;
    const std::vector<chapters::Chapter>& list = read.chapters;
    std::vector<std::uint64_t> starts;
    // Every start is converted and checked against the end before any order check, so a chapter
    // past the end is reported as that rather than as out of order.
    for (std::size_t i = 0; i < list.size(); ++i) {
        starts.push_back(chapters::MsToSample(list[i].startMs, rate));
        if (starts.back() >= shape.samples)
            return Refused(Named(i, list[i]) + " starts at " + platform::ClockText(list[i].startMs, 1000) +
                               ", at or past the end of " + input + " (" + platform::ClockText(shape.samples, rate) + ")",
                           notes);
    }
    // The comparison is in samples, not milliseconds, so two starts that round to the same sample
    // count as out of order. This check also guarantees each part's end exceeds its start below.
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (starts[i] <= starts[i - 1])
            return Refused(Named(i, list[i]) + " (" + platform::ClockText(list[i].startMs, 1000) + ") does not start after " +
                               Named(i - 1, list[i - 1]) + " (" + platform::ClockText(list[i - 1].startMs, 1000) +
                               "): the chapters are out of order",
                           notes);
    }

    AlbumPlan plan;
    plan.notes = std::move(notes);
    // Up to 99 chapters are numbered "01"…"99"; 100 or more get three digits, so the names sort in
    // order.
    const int width = list.size() >= 100 ? 3 : 2;
    std::vector<std::string> names;
    std::vector<split::TrackCut> tracks;
    for (std::size_t i = 0; i < list.size(); ++i) {
        split::TrackCut cut;
        cut.source = input;
        cut.opened = shape.opened;
        cut.sampleRate = rate;
        // The first part starts at sample 0 whatever the first chapter's start. Each later part
        // starts where the one before ends, so the parts cover the file without gaps.
        cut.startSample = i == 0 ? 0 : starts[i];
        cut.endSample = i + 1 < list.size() ? starts[i + 1] : shape.samples;
        // This is the 100 ms floor: (end − start) × 10 < rate. At 44100 Hz, for example, a part
        // shorter than 4410 samples is refused.
        if ((cut.endSample - cut.startSample) * 10 < static_cast<std::uint64_t>(rate))
            return Refused(Named(i, list[i]) + " would last only " +
                               platform::ClockText(cut.endSample - cut.startSample, rate) +
                               "; an exact cut needs at least 100 ms",
                           plan.notes);
        const std::string number = Padded(i + 1, width);
        cut.title = list[i].title.empty() ? "Chapter " + number : list[i].title;
        cut.tags = {{"TIT2", cut.title}, {"TRCK", std::to_string(i + 1) + "/" + std::to_string(list.size())}};
        names.push_back(split::ExpandName(split::kDefaultNameFormat, {number, cut.title, {}, {}}));
        tracks.push_back(std::move(cut));
    }
    // Names are made distinct only once all titles are known, since two chapters may share a
    // title.
    split::MakeNamesDistinct(names, ".mp3");
    for (std::size_t i = 0; i < names.size(); ++i)
        tracks[i].name = names[i];
    plan.tracks = std::move(tracks);
    return plan;
}

}  // namespace cue
