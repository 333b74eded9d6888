// --normalize, --replaygain and --album end to end, measured again by
// ffmpeg's ebur128 filter; the ReplayGain tags read back with TagLib and
// mutagen, whatever case the source's own had.

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "GainSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr double kStepDb = 1.5051499783199060;

// Finds the single "NAME=value" line and returns its value, or "" if there is none. Matching on
// name plus "=" keeps a longer name that begins with this one from matching; a second match fails
// the test, and the later value is kept.
std::string Text(const std::vector<std::string>& lines, const std::string& name)
{
    std::string found;
    for (const std::string& line : lines) {
        if (line.rfind(name + "=", 0) == 0) {
            EXPECT_TRUE(found.empty()) << name << " twice";
            found = line.substr(name.size() + 1);
        }
    }
    return found;
}

double Number(const std::string& text)
{
    // A missing tag becomes NAN, so EXPECT_NEAR fails instead of comparing against 0. stod stops
    // at the first character it cannot read, so "-6.00 dB" gives -6.0.
    return text.empty() ? NAN : std::stod(text);
}

struct NormalizeCase {
    const char* kind;
    double target;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

// Within half a step of the target, or below it by what the true peak's
// limit took, as the run says; the tags hold the new level's figures.
TEST_P(Normalize, ReachesTheTargetWithinHalfAStepOrSaysWhyNot)
{
    const NormalizeCase c = GetParam();
    TempDir dir;
    const std::string out = dir / "out.mp3";
    const CutRun run = RunCut({"--normalize", "--target", std::to_string(c.target), SongPath(c.kind), out});
    ASSERT_EQ(run.status, 0) << run.err;
    const R128 after = FfmpegLoudness(out);
    // "lowered from" in the error output marks a run whose gain was cut back by the true-peak
    // limit. Without it, loudness must land within half a step plus 0.05, i.e. about ±0.80 dB of
    // the target.
    if (run.err.find("lowered from") == std::string::npos) {
        EXPECT_NEAR(after.integrated, c.target, kStepDb / 2 + 0.05) << run.err;
    } else {
        // When lowered, the result is below target and the true peak is at or under -1 dBTP, yet
        // one more step (+1.505 dB) would pass -1, so the limit took no more than it had to.
        EXPECT_LT(after.integrated, c.target) << run.err;
        EXPECT_LE(after.truePeakDb, -1.0 + 0.2) << run.err;
        EXPECT_GT(after.truePeakDb + kStepDb, -1.0 - 0.2) << "one more step would have been allowed";
    }
    const auto tags = TxxxFrames(out);
    // The track gain is the distance from -18 to the output's loudness; an output at -23 should
    // read +5.00. The peak tag is linear, so it is turned into dB before comparing with ffmpeg's
    // true peak.
    EXPECT_NEAR(Number(Text(tags, "REPLAYGAIN_TRACK_GAIN")), -18.0 - after.integrated, 0.06);
    EXPECT_NEAR(20 * std::log10(Number(Text(tags, "REPLAYGAIN_TRACK_PEAK"))), after.truePeakDb, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Targets, Normalize,
                         ::testing::Values(NormalizeCase{"cbr128", -18}, NormalizeCase{"vbr", -23},
                                           NormalizeCase{"mono", -14}, NormalizeCase{"quiet", -18},
                                           NormalizeCase{"mpeg2", -20}, NormalizeCase{"loud", -4}),
                         [](const auto& param) { return std::string(param.param.kind); });

TEST(NormalizeAlbum, KeepsTheTracksDifferences)
{
    TempDir dir;
    const std::vector<std::string> songs = {SongPath("cbr128"), SongPath("quiet"), SongPath("mono")};
    const std::string outDir = dir / "album";
    fs::create_directory(outDir);
    std::vector<std::string> args = {"--normalize", "--album"};
    args.insert(args.end(), songs.begin(), songs.end());
    args.push_back(outDir);
    const CutRun run = RunCut(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<double> before, after;
    for (const std::string& song : songs) {
        before.push_back(FfmpegLoudness(song).integrated);
        after.push_back(FfmpegLoudness(outDir + "/" + fs::path(song).filename().string()).integrated);
    }
    // Every track must move by the first track's shift within 0.1 dB, and that shift must round to
    // at least one step, so an album left unmoved cannot pass.
    const double shift = after[0] - before[0];
    EXPECT_NE(std::lround(shift / kStepDb), 0) << "the album was not moved";
    for (std::size_t i = 0; i < songs.size(); ++i)
        EXPECT_NEAR(after[i] - before[i], shift, 0.1) << songs[i];
    // The tracks' tags share one album gain and peak.
    const auto first = TxxxFrames(outDir + "/cbr128.mp3"), second = TxxxFrames(outDir + "/quiet.mp3");
    EXPECT_FALSE(Text(first, "REPLAYGAIN_ALBUM_GAIN").empty());
    EXPECT_EQ(Text(first, "REPLAYGAIN_ALBUM_GAIN"), Text(second, "REPLAYGAIN_ALBUM_GAIN"));
    EXPECT_EQ(Text(first, "REPLAYGAIN_ALBUM_PEAK"), Text(second, "REPLAYGAIN_ALBUM_PEAK"));
    // The tracks differ in loudness, so their track gains must differ while the album figures are
    // shared.
    EXPECT_NE(Text(first, "REPLAYGAIN_TRACK_GAIN"), Text(second, "REPLAYGAIN_TRACK_GAIN"));
}

// Tags alone: the audio stays byte for byte, and the gains agree with
// ffmpeg's measure of the same songs.
TEST(ReplayGain, TagsTheSongsAndLeavesTheirAudio)
{
    TempDir dir;
    const std::vector<std::string> songs = {SongPath("cbr128"), SongPath("quiet")};
    const std::string outDir = dir / "tagged";
    fs::create_directory(outDir);
    const CutRun run = RunCut({"--replaygain", "--album", songs[0], songs[1], outDir});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& song : songs) {
        const std::string out = outDir + "/" + fs::path(song).filename().string();
        // Only the tags may change: the audio frames must match the source's exactly.
        EXPECT_TRUE(AudioFrames(out) == AudioFrames(song)) << song;
        const auto tags = TxxxFrames(out);
        const R128 r = FfmpegLoudness(song);
        EXPECT_NEAR(Number(Text(tags, "REPLAYGAIN_TRACK_GAIN")), -18.0 - r.integrated, 0.06) << song;
        EXPECT_NEAR(20 * std::log10(Number(Text(tags, "REPLAYGAIN_TRACK_PEAK"))), r.truePeakDb, 0.15) << song;
        EXPECT_FALSE(Text(tags, "REPLAYGAIN_ALBUM_GAIN").empty());
        EXPECT_TRUE(Text(tags, "ORVIKTA_GAIN_UNDO").empty()) << "nothing to undo in a tag change";
    }
}

// A source tagged by a tool that wrote lower-case names, and an APEv2 tag
// with ReplayGain and the old tool's figures.
std::string TaggedSong(const TempDir& dir)
{
    const std::string path = CopyTo(SongPath("cbr128"), dir / "tagged.mp3");
    // The false argument tells TagLib not to read audio properties, which is enough for editing
    // tags.
    TagLib::MPEG::File file(path.c_str(), false);
    TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(true);
    id3->setTitle("A title");
    // Lower-case frame names, which the run must replace with upper-case ones rather than adding a
    // second frame.
    id3->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame("replaygain_track_gain", {"-6.00 dB"}));
    id3->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame("replaygain_track_peak", {"0.500000"}));
    TagLib::APE::Tag* ape = file.APETag(true);
    // MP3GAIN_MINMAX and the APE ReplayGain item are expected to disappear, while Comment must
    // survive.
    ape->addValue("REPLAYGAIN_ALBUM_GAIN", "-5.00 dB");
    ape->addValue("MP3GAIN_MINMAX", "120,200");
    ape->addValue("Comment", "kept");
    // Saves both tags as ID3v2.3 with StripNone, so neither tag removes the other.
    EXPECT_TRUE(file.save(TagLib::MPEG::File::ID3v2 | TagLib::MPEG::File::APE, TagLib::File::StripNone,
                          TagLib::ID3v2::v3));
    return path;
}

TEST(ReplayGainTags, OneUpperCaseFramePerNameReadBackByTwoReaders)
{
    TempDir dir;
    const std::string source = TaggedSong(dir);
    const std::string out = dir / "out.mp3";
    // Exactly two steps keep the figures exact: the track gain drops by 3.01 dB (-6.00 to -9.01),
    // and the peak grows by 2^(2/4) = √2 (0.5 to 0.7071).
    const CutRun run = RunCut({"--gain", std::to_string(2 * kStepDb), "--allow-clip", source, out});
    ASSERT_EQ(run.status, 0) << run.err;

    const auto tags = TxxxFrames(out);
    EXPECT_NEAR(Number(Text(tags, "REPLAYGAIN_TRACK_GAIN")), -6.0 - 2 * kStepDb, 0.006);
    EXPECT_NEAR(Number(Text(tags, "REPLAYGAIN_TRACK_PEAK")), 0.5 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(Number(Text(tags, "REPLAYGAIN_ALBUM_GAIN")), -5.0 - 2 * kStepDb, 0.006);
    // No lower-case frame may remain beside the upper-case one.
    for (const std::string& line : tags)
        EXPECT_EQ(line.rfind("replaygain", 0), std::string::npos) << line;

    // A second reader, mutagen, must see the same upper-case frames and the title, one key per
    // line.
    const std::string keys = MutagenKeys(out);
    EXPECT_NE(keys.find("TXXX:REPLAYGAIN_TRACK_GAIN\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("TXXX:REPLAYGAIN_ALBUM_GAIN\n"), std::string::npos) << keys;
    EXPECT_EQ(keys.find("TXXX:replaygain"), std::string::npos) << keys;
    EXPECT_NE(keys.find("TIT2\n"), std::string::npos) << keys;

    TagLib::MPEG::File file(out.c_str(), false);
    ASSERT_TRUE(file.ID3v2Tag());
    EXPECT_EQ(file.ID3v2Tag()->header()->majorVersion(), 3u);
    EXPECT_EQ(file.ID3v2Tag()->title(), "A title");
    ASSERT_TRUE(file.APETag());
    // The lookup uses "COMMENT" for the item added as "Comment", as the key appears in the map.
    const auto& items = file.APETag()->itemListMap();
    EXPECT_FALSE(items.contains("MP3GAIN_MINMAX"));
    EXPECT_FALSE(items.contains("REPLAYGAIN_ALBUM_GAIN"));
    EXPECT_TRUE(items.contains("COMMENT"));

    // And back: the frames as they were, the figures within a hundredth.
    const std::string back = dir / "back.mp3";
    ASSERT_EQ(RunCut({"--undo-gain", out, back}).status, 0);
    EXPECT_TRUE(AudioFrames(back) == AudioFrames(source));
    // The tag text carries two decimals, so rounding on the way there and back allows just over
    // 0.01.
    EXPECT_NEAR(Number(Text(TxxxFrames(back), "REPLAYGAIN_TRACK_GAIN")), -6.0, 0.011);
}

TEST(LoudnessBadInput, RefusedInOneLine)
{
    TempDir dir;
    const std::string song = SongPath("cbr128");
    // Each case fails in one way: a target that is not a number, a target out of range, a positive
    // true-peak limit, an output that is not a folder, and a Layer II source.
    const std::vector<std::vector<std::string>> cases = {
        {"--normalize", "--target", "loud", song, dir / "a.mp3"},
        {"--normalize", "--target", "-80", song, dir / "a.mp3"},
        {"--normalize", "--true-peak-limit", "+2", song, dir / "a.mp3"},
        {"--replaygain", song, dir / "not-a-folder"},
        {"--normalize", Layer2Path(), dir / "a.mp3"},
    };
    for (const auto& args : cases) {
        const CutRun run = RunCut(args);
        EXPECT_EQ(run.status, 1) << args[2];
        // Exactly one newline: the refusal is a single line of error output.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(dir / "a.mp3"));
    }
}

}  // namespace
