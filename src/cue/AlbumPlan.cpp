#include "cue/AlbumPlan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cue/Sheet.h"
#include "cue/SheetText.h"
#include "platform/Format.h"
#include "split/TrackNames.h"

namespace cue {

namespace fs = std::filesystem;

namespace {

// Larger than any real sheet by far; a mistaken argument (the album itself)
// is not read whole.
constexpr std::uintmax_t kMaxSheetBytes = 1 << 20;

std::string NumberText(int number, int width)
{
    std::string text = std::to_string(number);
    if (text.size() < static_cast<std::size_t>(width))
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

bool IsShort(std::uint64_t samples, int rate)
{
    // The exact cut needs 100 ms.
    return samples * 10 < static_cast<std::uint64_t>(rate);
}

std::string ShortTrack(const std::string& which, std::uint64_t samples, int rate)
{
    return which + " would last only " + platform::ClockText(samples, rate) +
           "; an exact cut needs at least 100 ms";
}

void AddTag(std::vector<tags::TagText>& tags, const char* id, const std::string& text)
{
    if (!text.empty())
        tags.push_back({id, text});
}

// The file a FILE line names, or an .mp3 of the same stem beside it.
struct FoundSource {
    std::string path;
    std::string error;
    std::string note;
};
FoundSource FindSource(const SheetFile& file, const fs::path& sheetFolder)
{
    const std::string at = "line " + std::to_string(file.line) + ": ";
    fs::path named(file.name);
    if (named.is_relative())
        named = sheetFolder / named;
    // A sheet written on Windows may name the rip with its whole path there
    // ("D:\Rips\Album.wav"): then the name after the last backslash is
    // looked for beside the sheet too.
    std::vector<fs::path> candidates = {named};
    if (const std::size_t slash = file.name.find_last_of('\\'); slash != std::string::npos)
        candidates.push_back(sheetFolder / file.name.substr(slash + 1));
    std::error_code ec;
    for (const fs::path& candidate : candidates) {
        if (fs::exists(candidate, ec))
            return {candidate.string(), {}, candidate == named ? "" : at + "using " + candidate.string()};
    }
    for (const fs::path& candidate : candidates) {
        for (const char* extension : {".mp3", ".MP3"}) {
            fs::path stand = candidate;
            stand.replace_extension(extension);
            if (stand != candidate && fs::is_regular_file(stand, ec))
                return {stand.string(), {}, at + "\"" + file.name + "\" is not there; using " + stand.string()};
        }
    }
    fs::path stand = candidates.back();
    stand.replace_extension(".mp3");
    return {{}, at + "FILE \"" + file.name + "\" not found (nor " + stand.string() + ")", {}};
}

// Whether the sheet numbers its audio tracks 1…N in order. Otherwise (a
// two-LP sheet numbering 01, 02, 09, 10, a disc whose track 1 is data) a
// track's "n/N" is its place among the tracks written, so that n and N
// describe the same set.
bool NumbersRunFromOne(const std::vector<SheetTrack>& tracks)
{
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].number != static_cast<int>(i + 1))
            return false;
    return true;
}

std::vector<tags::TagText> TrackTags(const Sheet& sheet, const SheetTrack& track, std::size_t position,
                                     std::size_t count)
{
    std::vector<tags::TagText> tags;
    AddTag(tags, "TIT2", track.title);
    AddTag(tags, "TPE1", track.performer.empty() ? sheet.performer : track.performer);
    AddTag(tags, "TALB", sheet.title);
    AddTag(tags, "TPE2", sheet.performer);
    const std::size_t n = NumbersRunFromOne(sheet.tracks) ? static_cast<std::size_t>(track.number) : position;
    AddTag(tags, "TRCK", std::to_string(n) + "/" + std::to_string(count));
    AddTag(tags, "TCON", sheet.genre);
    AddTag(tags, "TDRC", sheet.date);
    AddTag(tags, "TCOM", track.songwriter.empty() ? sheet.songwriter : track.songwriter);
    AddTag(tags, "TSRC", track.isrc);
    AddTag(tags, "COMM", track.comment.empty() ? sheet.comment : track.comment);
    if (sheet.discNumber > 0)
        AddTag(tags, "TPOS",
               std::to_string(sheet.discNumber) + (sheet.totalDiscs > 0 ? "/" + std::to_string(sheet.totalDiscs) : ""));
    return tags;
}

// Reads the sheet's bytes into a parsed sheet, noting a guessed encoding
// in `notes` (before a refusal too).
SheetResult ReadSheet(const AlbumRequest& request, std::vector<std::string>& notes)
{
    std::error_code ec;
    const auto size = fs::file_size(request.sheetPath, ec);
    std::ifstream in(request.sheetPath, std::ios::binary);
    if (ec || !in)
        return platform::Fail("cannot read the sheet " + request.sheetPath);
    if (size > kMaxSheetBytes)
        return platform::Fail(request.sheetPath + " is too large for a CUE sheet");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const SheetTextResult text = ReadSheetText(bytes, request.encoding);
    if (!text)
        return platform::Fail(request.sheetPath + ": " + text.Error());
    if (text->doubtful)
        notes.push_back("the sheet's text was read as " + text->encoding +
                        ", though no encoding reads it as plausible text; --cue-encoding names the right one");
    else if (text->detected)
        notes.push_back("the sheet's text was read as " + text->encoding + " (detected; --cue-encoding names another)");
    SheetResult parsed = ParseSheet(text->utf8);
    if (!parsed)
        return platform::Fail(request.sheetPath + ": " + parsed.Error());
    for (const std::string& skipped : parsed->skipped)
        notes.push_back(request.sheetPath + ": " + skipped);
    return parsed;
}

struct Bounds {
    std::uint64_t start = 0, end = 0;
};

// Track i's samples in its source: from its INDEX 01 to the next audio
// track's in the same file; the first of a file from the file's start (audio
// before INDEX 01 stays in the album) unless a data track lies before it
// there; the last to the file's end. No track runs into a data track.
// Where a track starts: its INDEX 01, or the exact sample a printed plan
// gave it while that still lies within a CD frame of the INDEX (an edited
// INDEX wins).
std::uint64_t TrackStart(const SheetTrack& track, int rate)
{
    const std::uint64_t marked = CdFramesToSample(track.start, rate);
    if (!track.startSample)
        return marked;
    const std::uint64_t apart = *track.startSample > marked ? *track.startSample - marked : marked - *track.startSample;
    return apart * 75 < static_cast<std::uint64_t>(rate) ? *track.startSample : marked;
}

Bounds TrackBounds(const Sheet& sheet, std::size_t i, const split::SourceShape& shape)
{
    const SheetTrack& track = sheet.tracks[i];
    const int rate = shape.sampleRate;
    const bool firstOfFile = i == 0 || sheet.tracks[i - 1].file != track.file;
    const bool lastOfFile = i + 1 == sheet.tracks.size() || sheet.tracks[i + 1].file != track.file;
    const std::vector<std::uint64_t>& data = sheet.files[track.file].dataStarts;
    const bool dataBefore = std::any_of(data.begin(), data.end(), [&](std::uint64_t d) { return d <= track.start; });
    Bounds b;
    b.start = firstOfFile && !dataBefore ? 0 : TrackStart(track, rate);
    b.end = lastOfFile ? shape.samples : TrackStart(sheet.tracks[i + 1], rate);
    for (const std::uint64_t d : data)
        if (d > track.start)
            b.end = std::min(b.end, CdFramesToSample(d, rate));
    return b;
}

// `plan` as a refusal for `why`, without the tracks planned so far; its notes kept.
AlbumPlan Refused(AlbumPlan& plan, const std::string& why)
{
    plan.tracks = platform::Fail(why);
    return plan;
}

}  // namespace

AlbumPlan PlanAlbum(const AlbumRequest& request)
{
    AlbumPlan plan;
    SheetResult read = ReadSheet(request, plan.notes);
    if (!read)
        return Refused(plan, read.Error());
    const Sheet sheet = std::move(*read);
    auto fail = [&plan](const std::string& why) { return Refused(plan, why); };
    const auto audioFiles = std::count_if(sheet.files.begin(), sheet.files.end(),
                                          [](const SheetFile& file) { return file.holdsAudio; });
    if (!request.source.empty() && audioFiles > 1)
        return fail("--source works only with a sheet of one FILE; " + request.sheetPath + " has " +
                    std::to_string(audioFiles));

    const fs::path sheetFolder = fs::path(request.sheetPath).parent_path();
    // By FILE; those holding no audio track (data, a lone pregap) are not looked for.
    std::vector<std::string> sources(sheet.files.size());
    std::vector<split::SourceShape> shapes(sheet.files.size());
    for (std::size_t f = 0; f < sheet.files.size(); ++f) {
        const SheetFile& file = sheet.files[f];
        if (!file.holdsAudio)
            continue;
        FoundSource found;
        if (!request.source.empty())
            found.path = request.source;
        else
            found = FindSource(file, sheetFolder);
        if (!found.error.empty())
            return fail(request.sheetPath + ": " + found.error);
        if (!found.note.empty())
            plan.notes.push_back(request.sheetPath + ": " + found.note);
        split::SourceShapeResult shape = split::MeasureSource(found.path);
        if (!shape)
            return fail(request.sheetPath + ": line " + std::to_string(file.line) + ": " + shape.Error());
        sources[f] = found.path;
        shapes[f] = std::move(*shape);
    }

    int largest = static_cast<int>(sheet.tracks.size());
    for (const SheetTrack& track : sheet.tracks)
        largest = std::max(largest, track.number);
    const int width = largest >= 100 ? 3 : 2;
    // Every time past its file's end first: that, not a short track before
    // it, is what is wrong with such a sheet.
    for (const SheetTrack& track : sheet.tracks) {
        const split::SourceShape& shape = shapes[track.file];
        if (CdFramesToSample(track.start, shape.sampleRate) >= shape.samples)
            return fail(request.sheetPath + ": line " + std::to_string(track.startLine) + ": INDEX 01 of track " +
                        std::to_string(track.number) + " (" + FormatCdTime(track.start) + ") is past the end of " +
                        sources[track.file] + " (" + platform::ClockText(shape.samples, shape.sampleRate) + ")");
    }
    std::vector<std::string> names;
    std::vector<split::TrackCut> tracks;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
        const SheetTrack& track = sheet.tracks[i];
        const split::SourceShape& shape = shapes[track.file];
        const int rate = shape.sampleRate;
        const Bounds bounds = TrackBounds(sheet, i, shape);
        split::TrackCut cut;
        cut.source = sources[track.file];
        cut.opened = shape.opened;
        cut.sampleRate = rate;
        cut.startSample = bounds.start;
        cut.endSample = bounds.end;
        if (IsShort(cut.endSample - cut.startSample, rate))
            return fail(request.sheetPath + ": line " + std::to_string(track.line) + ": " +
                        ShortTrack("track " + std::to_string(track.number), cut.endSample - cut.startSample, rate));
        const std::string number = NumberText(track.number, width);
        cut.title = track.title.empty() ? "Track " + number : track.title;
        cut.tags = TrackTags(sheet, track, i + 1, sheet.tracks.size());
        split::NameFields fields{number, cut.title, track.performer.empty() ? sheet.performer : track.performer, sheet.title};
        names.push_back(split::ExpandName(request.nameFormat.empty() ? split::kDefaultNameFormat : request.nameFormat, fields));
        tracks.push_back(std::move(cut));
    }
    split::MakeNamesDistinct(names, ".mp3");
    for (std::size_t i = 0; i < names.size(); ++i)
        tracks[i].name = names[i];
    plan.tracks = std::move(tracks);
    return plan;
}

AlbumPlan PlanSplitAt(const std::string& input, const std::string& times)
{
    AlbumPlan plan;
    auto fail = [&plan](const std::string& why) { return Refused(plan, why); };
    const split::SourceShapeResult measured = split::MeasureSource(input);
    if (!measured)
        return fail(measured.Error());
    const split::SourceShape& shape = *measured;
    const int rate = shape.sampleRate;
    std::vector<std::uint64_t> bounds = {0};
    std::vector<std::string> texts = {"0"};
    std::size_t from = 0;
    while (from <= times.size()) {
        std::size_t comma = times.find(',', from);
        if (comma == std::string::npos)
            comma = times.size();
        const std::string text = times.substr(from, comma - from);
        from = comma + 1;
        const auto time = mp3::ParseCutTime(text);
        if (!time)
            return fail("\"" + text + "\" is not a time (seconds such as 12.345, M:SS.fff or H:MM:SS.fff)");
        const std::uint64_t sample = time->ToSample(rate);
        if (sample <= bounds.back())
            return fail(text + " is not after " + texts.back());
        if (sample >= shape.samples)
            return fail(text + " is not before the end of " + input + " (" +
                        platform::ClockText(shape.samples, rate) + ")");
        bounds.push_back(sample);
        texts.push_back(text);
    }
    bounds.push_back(shape.samples);
    const std::size_t count = bounds.size() - 1;
    const int width = count >= 100 ? 3 : 2;
    const std::string stem = fs::path(input).stem().string();
    std::vector<split::TrackCut> tracks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = NumberText(static_cast<int>(i + 1), width);
        if (IsShort(bounds[i + 1] - bounds[i], rate))
            return fail(ShortTrack("track " + number + " (from " + texts[i] + ")", bounds[i + 1] - bounds[i], rate));
        split::TrackCut cut;
        cut.source = input;
        cut.opened = shape.opened;
        cut.sampleRate = rate;
        cut.startSample = bounds[i];
        cut.endSample = bounds[i + 1];
        cut.name = split::ExpandName(split::kDefaultNameFormat, {number, stem, {}, {}});
        cut.title = stem;
        cut.tags = {{"TRCK", std::to_string(i + 1) + "/" + std::to_string(count)}};
        tracks.push_back(std::move(cut));
    }
    plan.tracks = std::move(tracks);
    return plan;
}

}  // namespace cue
