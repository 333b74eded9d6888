// Black-box album splits by `orvikta-cut --cue` and `--split-at`: sheets in
// every encoding people's sheets come in, pregaps, stand-in and multiple
// sources, awkward titles; for each, the tracks' decodes tile the source's
// (both decoders), the names are the expected ones and the tags read back.

#include <gtest/gtest.h>

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "AlbumFixture.h"
#include "FileSnapshot.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One track of a generated sheet; the constructor lets rows be brace-listed with only a title and
// an INDEX 01 time, leaving the rest empty.
struct SheetTrackRow {
    SheetTrackRow(std::string t, std::string i01, std::string i00 = {}, std::string p = {})
        : title(std::move(t)), index01(std::move(i01)), index00(std::move(i00)), performer(std::move(p))
    {
    }
    std::string title;
    // A CD time as minutes:seconds:frames (75 frames a second), written verbatim after INDEX 01
    // and also read back by TrackLengths.
    std::string index01;
    std::string index00;    // empty: none
    std::string performer;  // empty: the album's
};

// A sheet of one FILE, with every album-level field a split writes.
std::string AlbumSheet(const std::string& file, const std::string& album, const std::string& performer,
                       const std::vector<SheetTrackRow>& tracks, const std::string& eol = "\n")
{
    // Every line, the last included, ends in `eol`, so a CRLF case yields a sheet that is CRLF
    // throughout; the genre, date, comment, disc and songwriter here are what the encoding test
    // expects in every track's tags.
    std::string s = "REM GENRE Pop" + eol + "REM DATE 2003" + eol + "REM DISCID 12345678" + eol +
                    "REM COMMENT \"ExactAudioCopy v1.0\"" + eol + "REM DISCNUMBER 1" + eol + "REM TOTALDISCS 2" + eol +
                    "PERFORMER \"" + performer + "\"" + eol + "TITLE \"" + album + "\"" + eol +
                    "SONGWRITER \"Writer\"" + eol + "FILE \"" + file + "\" WAVE" + eol;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Two-digit track numbers: index 8 gives "09", index 9 gives "10"; past 99 the width would
        // grow.
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        s += std::string("  TRACK ") + number + " AUDIO" + eol + "    TITLE \"" + tracks[i].title + "\"" + eol;
        if (!tracks[i].performer.empty())
            s += "    PERFORMER \"" + tracks[i].performer + "\"" + eol;
        // The ISRC carries the track number, so track 2 gets USABC0300021, the same text the
        // encoding test builds as "USABC03000" + "2" + "1" for TSRC.
        s += "    ISRC USABC0300" + number + "1" + eol + "    FLAGS DCP" + eol;
        // INDEX 00 goes before INDEX 01, the order a sheet lists them in; an empty value writes no
        // line at all.
        if (!tracks[i].index00.empty())
            s += "    INDEX 00 " + tracks[i].index00 + eol;
        s += "    INDEX 01 " + tracks[i].index01 + eol;
    }
    return s;
}

// Each track's length: from its INDEX 01 (the first from the start) to the next's.
std::vector<std::uint64_t> TrackLengths(const std::vector<SheetTrackRow>& tracks, const AlbumSource& source)
{
    std::vector<std::uint64_t> lengths;
    // The decode holds two values per sample position, so halving gives the album's length in
    // positions; the last track runs to it.
    const std::uint64_t total = source.ffmpeg.samples.size() / 2;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Track 1 always starts at position 0, even when its INDEX 01 is later, because the audio
        // before it stays in track 1.
        const std::uint64_t from = i == 0 ? 0 : CdSample(tracks[i].index01, source.rate);
        // A track ends at the next track's INDEX 01, not its INDEX 00, so a pregap counts toward
        // the track before it; the lengths therefore add up to the whole album.
        const std::uint64_t to = i + 1 < tracks.size() ? CdSample(tracks[i + 1].index01, source.rate) : total;
        lengths.push_back(to - from);
    }
    return lengths;
}

std::string FrameText(TagLib::ID3v2::Tag& tag, const char* id)
{
    const auto& frames = tag.frameListMap()[id];
    return frames.isEmpty() ? std::string("<none>") : frames.front()->toString().to8Bit(true);
}

// Reads a track's tag back with TagLib: ID3v2.4, the sheet's fields, the
// source's own frames the sheet does not set.
void ExpectTags(const std::string& path, const std::map<std::string, std::string>& want,
                const std::set<std::string>& carried = {"TPUB"})
{
    // Opened without reading audio properties; only the tag is looked at.
    TagLib::MPEG::File file(path.c_str(), false);
    // Passing false asks TagLib not to create a tag, so a null pointer means the written file
    // really has none.
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    ASSERT_TRUE(tag) << path << " has no ID3v2 tag";
    // Tracks must carry ID3v2.4, whatever version the source's tag was.
    EXPECT_EQ(tag->header()->majorVersion(), 4u) << path;
    for (const auto& [id, text] : want) {
        EXPECT_EQ(FrameText(*tag, id.c_str()), text) << path << " " << id;
        // Frames carried over from the source keep whatever encoding they came with, and an absent
        // frame has no front() to inspect, so both skip the encoding check.
        if (carried.count(id) || tag->frameListMap()[id.c_str()].isEmpty())
            continue;  // the source's own frame keeps its encoding
        const auto* frame = tag->frameListMap()[id.c_str()].front();
        // Only text identification frames are checked for UTF-8; COMM is a comments frame, so the
        // cast yields null and it is skipped.
        if (const auto* t = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
            EXPECT_EQ(t->textEncoding(), TagLib::String::UTF8) << path << " " << id;
        }
    }
}

// Keeps the order of `names`, which must match the order the tool prints the tracks in.
std::vector<std::string> Paths(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    for (const auto& n : names)
        paths.push_back(folder + "/" + n);
    return paths;
}

// Every line ends in a newline, the last included, the same shape as the tool's standard output
// listing one written path per line.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// One sheet encoding to write and check, with the text chosen to exercise it.
struct EncodingCase {
    const char* name;
    const char* encoding;  // iconv's name for writing the sheet
    // Whether the encoded sheet starts with a byte order mark.
    bool bom;
    // Line ending used for every line of the sheet.
    const char* eol;
    const char* album;
    const char* performer;
    std::vector<std::string> titles;  // four
    bool guessed;                     // no BOM and not UTF-8: the encoding is named on stderr
    // When this is not "Album.mp3", the tool must look for the album under another name and say
    // "using" on standard error.
    const char* fileLine;             // what FILE names (the album is Album.mp3)
    const char* readAs = nullptr;     // when guessed: the encoding named
    // Defaults to a CJK name; the Windows-1252 case overrides it because that encoding cannot hold
    // these characters.
    const char* guest = "客串";       // track 3's own performer
};
// Lets GoogleTest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const EncodingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shared by the GBK, plain UTF-8 and unmarked UTF-16 cases.
const std::vector<std::string> kChinese = {"春天的故事在这里开始", "风：雨之后的彩虹", "月亮代表我的心和你的梦",
                                           "后来我们都长大了"};

// Cases that set `readAs` also check which encoding is named on standard error; the other guessed
// cases check only that some encoding was named.
const EncodingCase kEncodings[] = {
    {"GbkCrlf", "GBK", false, "\r\n", "我们一起唱过的歌", "歌手乙", kChinese, true, "Album.wav"},
    {"Utf8", "UTF-8", false, "\n", "我们一起唱过的歌", "歌手乙", kChinese, false, "Album.wav"},
    {"Utf8Bom", "UTF-8", true, "\r\n", "Ünïcödé album 春", "Ärtist", {"Ça va", "Über", "春 🎵", "ok"}, false, "Album.mp3"},
    {"Utf16Le", "UTF-16LE", true, "\r\n", "我们一起唱过的歌", "歌手乙", {"Ça va", "風の歌", "春 🎵", "后来"}, false,
     "Album.wav"},
    {"Utf16LeWithoutMark", "UTF-16LE", false, "\r\n", "我们一起唱过的歌", "歌手乙", kChinese, true, "Album.wav"},
    {"Utf16Be", "UTF-16BE", true, "\n", "我们一起唱过的歌", "歌手乙", {"Ça va", "風の歌", "春 🎵", "后来"}, false,
     "Album.flac"},
    {"Big5", "BIG5", false, "\r\n", "經典的懷舊金曲精選集", "歌手甲",
     {"傳奇的故事從這裡開始", "夜來香的花開滿了院子", "甜蜜蜜你笑得多麼甜蜜", "月亮代表我的心意"}, true, "Album.wav"},
    {"ShiftJis", "SHIFT_JIS", false, "\r\n", "日本の歌のアルバムです", "歌手です",
     {"さくらの歌を聞きながら", "東京の夜はとても静かです", "ありがとうございました", "青い空と白い雲"}, true,
     "Album.wav"},
    // Sheets libuchardet misnames: a children's disc in GBK (taken for
    // Windows-1252), Japanese titles written in GBK (taken for EUC-JP), and
    // Western titles in Windows-1252.
    {"GbkChildrensDisc", "GBK", false, "\r\n", "第24集", "儿歌", {"音轨序号01", "音轨序号02", "音轨序号03", "音轨序号04"},
     true, "Album.wav", "GB18030"},
    {"GbkJapaneseTitles", "GBK", false, "\r\n", "ベスト", "宇多田ヒカル",
     {"ファーストラヴ", "オートマティック", "花束を君に", "traveling"}, true, "Album.wav", "GB18030"},
    {"Cp1252Accents", "WINDOWS-1252", false, "\r\n", "Café del Mar", "Artiste",
     {"À la claire fontaine", "Noël", "Déjà vu", "Wond’ring Aloud"}, true, "Album.wav", "WINDOWS-1252", "Invité"},
};

// Each instantiation gets its own temporary folder through the fixture.
class CueEncodingTest : public ::testing::TestWithParam<EncodingCase> {
protected:
    TempDir m_dir;
};

TEST_P(CueEncodingTest, TracksTileTheAlbumWithTheSheetsNamesAndTags)
{
    const EncodingCase& c = GetParam();
    const AlbumSource& album = Album("album");
    // The only audio present is Album.mp3, so cases whose FILE line names a .wav or .flac rely on
    // the tool finding it under another extension.
    fs::copy_file(album.path, m_dir / "Album.mp3");
    // Track 1 has hidden audio before its INDEX 01 (it stays in track 1);
    // tracks 2 and 4 have pregaps (they stay with the track before).
    const std::vector<SheetTrackRow> rows = {{c.titles[0], "00:00:33", "00:00:00", ""},
                                             {c.titles[1], "00:02:10", "00:01:50", ""},
                                             {c.titles[2], "00:04:37", "", c.guest},
                                             {c.titles[3], "00:06:01", "00:05:70", ""}};
    // The sheet text is built in UTF-8 and converted to the case's encoding, with or without a
    // byte order mark, before it is written.
    WriteBytes(m_dir / "Album.cue", Encoded(AlbumSheet(c.fileLine, c.album, c.performer, rows, c.eol), c.encoding, c.bom));

    const std::string out = m_dir / "tracks";
    const RunOutput run = RunCut("--cue " + ShellQuote(m_dir / "Album.cue") + " " + ShellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> names;
    for (std::size_t i = 0; i < rows.size(); ++i)
        names.push_back("0" + std::to_string(i + 1) + " - " + rows[i].title + ".mp3");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // The folder listing is compared with the sorted names, while standard output below must list
    // the paths in track order.
    EXPECT_EQ(FilesIn(out), sorted);
    EXPECT_EQ(run.out, Lines(Paths(out, names)));
    // An encoding is named on standard error exactly when it had to be guessed: no byte order mark
    // and not valid UTF-8.
    EXPECT_EQ(run.err.find("read as") != std::string::npos, c.guessed) << run.err;
    if (c.readAs) {
        EXPECT_NE(run.err.find(std::string("read as ") + c.readAs + " (detected"), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("using") != std::string::npos, std::string(c.fileLine) != "Album.mp3") << run.err;
    // Track 2 runs from 00:02:10 to 00:04:37, 2 s and 27 frames, about 2.36 s, so its progress
    // line reads "02/04  0:02.".
    EXPECT_NE(run.err.find("02/04  0:02."), std::string::npos) << run.err;
    // The last title must show up decoded on standard error; a misread encoding would print other
    // characters and fail here.
    EXPECT_NE(run.err.find(c.titles[3]), std::string::npos) << run.err;

    // The lengths come from the rows' INDEX 01 times, so the pregaps of tracks 2 and 4 are
    // expected at the end of tracks 1 and 3.
    ExpectTracksTile(Paths(out, names), album, TrackLengths(rows, album));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // Only track 3 (i == 2) has its own performer; TPE2 always holds the album's. TPUB is not
        // in any sheet: it is the source file's frame, checked to survive the split.
        ExpectTags(out + "/" + names[i], {{"TIT2", rows[i].title},
                                          {"TPE1", i == 2 ? c.guest : c.performer},
                                          {"TPE2", c.performer},
                                          {"TALB", c.album},
                                          {"TRCK", n + "/4"},
                                          {"TCON", "Pop"},
                                          {"TDRC", "2003"},
                                          {"TCOM", "Writer"},
                                          {"TSRC", "USABC03000" + n + "1"},
                                          {"COMM", "ExactAudioCopy v1.0"},
                                          {"TPOS", "1/2"},
                                          {"TPUB", "Carried label"}});
    }
}

// The case name becomes the test name's suffix, so a failure names the encoding.
INSTANTIATE_TEST_SUITE_P(Sheets, CueEncodingTest, ::testing::ValuesIn(kEncodings),
                         [](const auto& row) { return std::string(row.param.name); });

// Sheets as rippers and people write them, beside Album.mp3 (8 s): quotes
// inside titles, data tracks, numbers that skip, every command a ripper adds.
struct ShapeCase {
    const char* name;
    // Raw bytes written as they stand, so line endings, tabs and letter case reach the parser
    // unchanged.
    std::string sheet;
    // Per track written: its name, where it starts and ends in the album
    // ("" for the album's start or end) and tags it must carry.
    struct Track {
        std::string name, from, to;
        std::map<std::string, std::string> tags;
    };
    std::vector<Track> tracks;
    // Each line must appear followed by a newline, so it is matched as the end of a line on
    // standard error.
    std::vector<std::string> said;  // lines on standard error
};
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Case by case: a bare quote inside a title; data tracks after, inside and before the audio, which
// are skipped and not counted in TRCK; track numbers that skip, kept in names but renumbered in
// TRCK; and lowercase commands, tabs, CRLF and a FILE holding only a pregap.
const ShapeCase kShapes[] = {
    {"TwelveInchTitle",
     "FILE \"Album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Blue Monday (12\" Version)\"\n    INDEX 01 00:00:00\n"
     "  TRACK 02 AUDIO\n    TITLE \"风：雨？\"<>|\"\n    INDEX 01 00:04:00\n",
     {{"01 - Blue Monday (12＂ Version).mp3", "", "00:04:00", {{"TIT2", "Blue Monday (12\" Version)"}, {"TRCK", "1/2"}}},
      {"02 - 风：雨？＂＜＞｜.mp3", "00:04:00", "", {{"TIT2", "风：雨？\"<>|"}, {"TRCK", "2/2"}}}},
     {}},
    {"CdExtra",
     "FILE \"Album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
     "    TITLE \"Two\"\n    INDEX 01 00:04:00\n  TRACK 03 MODE1/2352\n    TITLE \"Data\"\n    INDEX 01 00:09:00\n",
     {{"01 - One.mp3", "", "00:04:00", {{"TRCK", "1/2"}}}, {"02 - Two.mp3", "00:04:00", "", {{"TRCK", "2/2"}}}},
     {"a.cue: line 8: track 3 is a data track (MODE1/2352), not audio; skipped"}},
    {"DataTrackInsideTheFile",
     "FILE \"Album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
     "    TITLE \"Two\"\n    INDEX 01 00:03:00\n  TRACK 03 MODEx/2xxx\n    INDEX 00 00:06:00\n",
     {{"01 - One.mp3", "", "00:03:00", {}}, {"02 - Two.mp3", "00:03:00", "00:06:00", {{"TRCK", "2/2"}}}},
     {"line 8: track 3 is a data track (MODEx/2xxx), not audio; skipped"}},
    {"DataTrackFirst",
     "FILE \"Album.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n"
     "    INDEX 00 00:01:00\n    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:05:00\n",
     {{"02 - Two.mp3", "00:02:00", "00:05:00", {{"TRCK", "1/2"}}},
      {"03 - Three.mp3", "00:05:00", "", {{"TRCK", "2/2"}}}},
     {"line 2: track 1 is a data track (MODE1/2352), not audio; skipped"}},
    {"SidesOfTwoLps",
     "FILE \"Album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"A1\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
     "    TITLE \"A2\"\n    INDEX 01 00:02:00\n  TRACK 09 AUDIO\n    TITLE \"D1\"\n    INDEX 01 00:04:00\n"
     "  TRACK 10 AUDIO\n    TITLE \"D2\"\n    INDEX 01 00:06:00\n",
     {{"01 - A1.mp3", "", "00:02:00", {{"TRCK", "1/4"}}},
      {"02 - A2.mp3", "00:02:00", "00:04:00", {{"TRCK", "2/4"}}},
      {"09 - D1.mp3", "00:04:00", "00:06:00", {{"TRCK", "3/4"}}},
      {"10 - D2.mp3", "00:06:00", "", {{"TRCK", "4/4"}}}},
     {}},
    {"EveryRippersExtras",
     "REM GENRE \"Electronic\"\r\nREM DATE 1983\r\nREM REPLAYGAIN_ALBUM_GAIN -7.85 dB\r\n"
     "REM REPLAYGAIN_ALBUM_PEAK 0.988525\r\nREM ACCURATERIPID 00123456-00abcdef-9a0b3c0d\r\n"
     "REM COMMENT \"CUETools generated dummy CUE sheet\"\r\nCATALOG 0724384260927\r\ncdtextfile \"Album.cdt\"\r\n"
     "performer \"New Order\"\r\ntitle \"Singles\"\r\nsongwriter \"New Order\"\r\nFILE \"00 - Hidden.wav\" WAVE\r\n"
     "\ttrack 01 audio\r\n\t\tflags DCP PRE\r\n\t\ttitle \"Ceremony\"\r\n\t\tindex 00 00:00:00\r\n"
     "file \"Album.wav\" WAVE\r\n\t\tindex 01 00:00:00\r\n\t\tREM REPLAYGAIN_TRACK_GAIN -6.10 dB\r\n"
     "\ttrack 02 audio\r\n\t\ttitle \"Temptation\"\r\n\t\tsongwriter \"Sumner\"\r\n\t\tisrc GBAAA8300001\r\n"
     "\t\tpregap 00:02:00\r\n\t\tindex 01 00:03:00\r\n\t\tpostgap 00:01:00\r\n",
     {{"01 - Ceremony.mp3", "", "00:03:00",
       {{"TIT2", "Ceremony"}, {"TPE1", "New Order"}, {"TALB", "Singles"}, {"TCON", "Electronic"}, {"TDRC", "1983"},
        {"TCOM", "New Order"}, {"COMM", "CUETools generated dummy CUE sheet"}, {"TRCK", "1/2"}}},
      {"02 - Temptation.mp3", "00:03:00", "", {{"TCOM", "Sumner"}, {"TSRC", "GBAAA8300001"}, {"TRCK", "2/2"}}}},
     {"line 12: FILE \"00 - Hidden.wav\" holds only a pregap, no track's INDEX 01; skipped"}},
};

// Parameterized over kShapes; needs no fixture state of its own.
class CueShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// The samples of `album` from `from` to `to` (CD times; "" for its ends):
// ffmpeg's decode of `track` bit for bit, libmpg123's within 1.
void ExpectTrackIs(const std::string& track, const AlbumSource& album, const std::string& from, const std::string& to)
{
    const std::uint64_t total = album.ffmpeg.samples.size() / 2;
    // An empty `from` means the album's first sample and an empty `to` its last, matching the ""
    // convention in ShapeCase::Track.
    const std::uint64_t a = from.empty() ? 0 : CdSample(from, album.rate);
    const std::uint64_t b = to.empty() ? total : CdSample(to, album.rate);
    const auto ffmpeg = DecodeWithFfmpeg(track);
    const auto mpg123 = DecodeWithMpg123(track);
    ASSERT_TRUE(ffmpeg && mpg123) << track << " does not decode";
    // The sizes are checked first, so the comparison below never reads past the end of the album's
    // decode.
    ASSERT_EQ(ffmpeg->samples.size(), (b - a) * 2) << track;
    // The offset is 2 * a because each position holds two values; ffmpeg's decode must match bit
    // for bit.
    EXPECT_TRUE(std::equal(ffmpeg->samples.begin(), ffmpeg->samples.end(), album.ffmpeg.samples.begin() + static_cast<std::ptrdiff_t>(2 * a)))
        << track << ": ffmpeg's decode differs from the album's";
    ASSERT_EQ(mpg123->samples.size(), (b - a) * 2) << track;
    // libmpg123's decode is compared against libmpg123's decode of the album, with each value
    // allowed to differ by at most 1.
    EXPECT_LE(LargestDifference(mpg123->samples.data(), album.mpg123.samples.data() + 2 * a, mpg123->samples.size()), 1)
        << track;
}

TEST_P(CueShapeTest, TracksAreNamedSplitAndTaggedAsTheSheetMeans)
{
    const ShapeCase& c = GetParam();
    TempDir dir;
    const AlbumSource& album = Album("album");
    // Sheets in kShapes name Album.wav or Album.bin, but only Album.mp3 exists beside them.
    fs::copy_file(album.path, dir / "Album.mp3");
    WriteBytes(dir / "a.cue", c.sheet);
    const std::string out = dir / "out";
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "a.cue") + " " + ShellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& t : c.tracks)
        names.push_back(t.name);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(FilesIn(out), sorted);
    EXPECT_EQ(run.out, Lines(Paths(out, names)));
    for (const std::string& line : c.said)
        EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << run.err;
    for (const auto& t : c.tracks) {
        ExpectTrackIs(out + "/" + t.name, album, t.from, t.to);
        // Cases that list no tags still have their audio checked.
        if (!t.tags.empty())
            ExpectTags(out + "/" + t.name, t.tags);
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, CueShapeTest, ::testing::ValuesIn(kShapes),
                         [](const auto& row) { return std::string(row.param.name); });

// A real ripper's sheet from elsewhere (see sheets/README.md), over an album
// made to its length: CATALOG, CDTEXTFILE, the album's fields after FILE,
// remarks with several quoted parts, tabs and CRLF.
TEST(CueSplit, RippersSheetFromElsewhereSplitsAsItSays)
{
    TempDir dir;
    // The rate 8000 matches the rate passed to CdSample below.
    const AlbumSource& album = Album("doe", 8000, 336000);
    fs::copy_file(album.path, dir / "john_doe_album.mp3");
    fs::copy_file(std::string(ORVIKTA_CUE_SHEETS) + "/catalog-cdtext-remarks.cue", dir / "doe.cue");
    const std::string out = dir / "out";
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "doe.cue") + " " + ShellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    // No "read as" note: the sheet is read without a guessed encoding.
    EXPECT_EQ(run.err.find("read as"), std::string::npos) << run.err;
    const std::vector<std::string> names = {"01 - John Doe Piece 1.mp3", "02 - John Doe Piece 2.mp3"};
    // The expected names are already in sorted order, so they are compared directly.
    EXPECT_EQ(FilesIn(out), names);
    // Track 2 starts at 5 min 34 s 22 frames, 334.293 s, about 2,674,346.7 positions at 8000 Hz
    // before rounding.
    const std::uint64_t two = CdSample("05:34:22", 8000);
    ExpectTracksTile(Paths(out, names), album, {two, album.ffmpeg.samples.size() / 2 - two});
    ExpectTags(out + "/" + names[0], {{"TIT2", "John Doe Piece 1"},
                                      {"TPE1", "Jacob Doe"},
                                      {"TPE2", "John Doe"},
                                      {"TALB", "John Doe: CD 2"},
                                      {"COMM", "Another Comment"},
                                      {"TRCK", "1/2"}});
    // Track 2 has its own performer in the sheet, unlike track 1's "Jacob Doe".
    ExpectTags(out + "/" + names[1], {{"TPE1", "Jane Doe"}, {"TRCK", "2/2"}});
}

TEST(CueSplit, TitlesBecomeNamesEveryFileSystemTakes)
{
    TempDir dir;
    const AlbumSource& album = Album("album");
    // 120 copies of a three-byte UTF-8 character make a 360-byte title.
    const std::string longTitle = [] {
        std::string t;
        for (int i = 0; i < 120; ++i)
            t += "长";  // 360 bytes
        return t;
    }();
    // Each row tests one naming rule: reserved characters, an over-long title, two titles that
    // differ only in case, a reserved device name, trailing dots and spaces, and terminal control
    // bytes.
    const std::vector<SheetTrackRow> rows = {{"QUOTES", "00:00:00"}, {"a*b<c>d|e\\f", "00:01:00"},
                                             {longTitle, "00:02:00"},        {"Same", "00:03:00"},
                                             {"same", "00:04:00"},           {"CON", "00:05:00"},
                                             {"Ends here. . .", "00:06:00"},
                                             {"\x1B]0;title\x07" "Bell", "00:07:00"}};
    // FILE gets the album's full path, so no fallback to another name is needed here.
    std::string sheet = AlbumSheet(album.path, "Album", "Artist", rows);
    // A sheet cannot quote a quote: the title's own quotes are written bare.
    const std::string placeholder = "TITLE \"QUOTES\"";
    // Swaps in a title whose inner quotes and slash AlbumSheet could not write through its quoted
    // TITLE field.
    sheet.replace(sheet.find(placeholder), placeholder.size(), "TITLE AC/DC: \"Back\" in Black?");
    WriteBytes(dir / "a.cue", sheet);
    const std::string out = dir / "out";
    // `--name '{title}'` drops the track number, so "Same" and "same" would collide on a
    // case-insensitive file system.
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "a.cue") + " --name '{title}' " + ShellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;

    std::string cut;
    // 83 three-byte characters are 249 bytes; with ".mp3" the name is 253 bytes.
    for (int i = 0; i < 83; ++i)
        cut += "长";  // 249 bytes: a 250th would split a character
    // Reserved characters become their fullwidth forms, the case-only duplicate gets " (2)", "CON"
    // gets "_", the trailing ". . ." is dropped, and ESC and BEL become "_".
    const std::vector<std::string> names = {"AC／DC： ＂Back＂ in Black？.mp3", "a＊b＜c＞d｜e＼f.mp3", cut + ".mp3",
                                            "Same.mp3", "same (2).mp3", "CON_.mp3", "Ends here.mp3", "_]0;title_Bell.mp3"};
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(FilesIn(out), sorted);
    EXPECT_EQ(run.out, Lines(Paths(out, names)));
    // The tag keeps the title as the sheet wrote it; only the file name is changed.
    ExpectTags(out + "/" + names[0], {{"TIT2", "AC/DC: \"Back\" in Black?"}});
    // The tag keeps all 360 bytes although the file name was cut.
    ExpectTags(out + "/" + names[2], {{"TIT2", longTitle}});
    // A terminal shows the sheet's escape sequences, it does not obey them.
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
    // On standard error the control bytes show as "?", unlike the "_" used in the file name.
    EXPECT_NE(run.err.find("?]0;title?Bell"), std::string::npos) << run.err;
}

TEST(CueSplit, SheetWithAFilePerPartSplitsFileByFile)
{
    TempDir dir;
    const AlbumSource& first = Album("part-a", 44100, 4000);
    // The odd sample count per CD frame checks that a cue time that falls between samples is
    // rounded.
    const AlbumSource& second = Album("part-b", 32000, 4000);  // 32 kHz: a CD frame is 426⅔ samples
    fs::copy_file(first.path, dir / "PartA.mp3");
    fs::copy_file(second.path, dir / "PartB.mp3");
    // Track 3's pregap lies in the first file, its INDEX 01 in the second.
    const std::string sheet = "PERFORMER \"P\"\nTITLE \"Two files\"\n"
                              "FILE \"PartA.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:20\n"
                              "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 00 00:03:00\n"
                              "FILE \"PartB.mp3\" MP3\n    INDEX 01 00:00:00\n"
                              "  TRACK 04 AUDIO\n    TITLE \"Four\"\n    INDEX 01 00:02:34\n";
    WriteBytes(dir / "two.cue", sheet);
    const std::string out = dir / "out";
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "two.cue") + " " + ShellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> names = {"01 - One.mp3", "02 - Two.mp3", "03 - Three.mp3", "04 - Four.mp3"};
    EXPECT_EQ(FilesIn(out), names);
    const std::uint64_t a = first.ffmpeg.samples.size() / 2, b = second.ffmpeg.samples.size() / 2;
    const std::uint64_t twoThirtyFour = 2 * 32000 + 14507;  // 34 × 32000 ÷ 75 = 14506.67, rounded half up
    // Track 3's pregap lies at the end of PartA, so track 2 runs to the end of the first file and
    // the two tracks tile PartA.
    ExpectTracksTile(Paths(out, {names[0], names[1]}), first, {CdSample("00:01:20", 44100), a - CdSample("00:01:20", 44100)});
    // Track 3 starts at the beginning of PartB, where its INDEX 01 is.
    ExpectTracksTile(Paths(out, {names[2], names[3]}), second, {twoThirtyFour, b - twoThirtyFour});
    // TRCK counts across both files, so the last track is 4 of 4.
    ExpectTags(out + "/" + names[3], {{"TIT2", "Four"}, {"TRCK", "4/4"}, {"TALB", "Two files"}});
}

TEST(CueSplit, SourceOptionOverridesTheSheetsFile)
{
    TempDir dir;
    const AlbumSource& album = Album("album");
    // The sheet's FILE names a file that does not exist, so only `--source` can supply the audio.
    WriteBytes(dir / "a.cue", AlbumSheet("elsewhere/Nothing.flac", "A", "P", {{"x", "00:00:00"}, {"y", "00:04:00"}}));
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "a.cue") + " --source " + ShellQuote(album.path) + " " +
                                 ShellQuote(dir / "out"));
    ASSERT_EQ(run.status, 0) << run.err;
    // 4 s at 44100 Hz is 176,400 positions, where the second track starts.
    const std::uint64_t four = CdSample("00:04:00", 44100);
    ExpectTracksTile(Paths(dir / "out", {"01 - x.mp3", "02 - y.mp3"}), album,
                     {four, album.ffmpeg.samples.size() / 2 - four});
}

TEST(CueSplit, WindowsPathInTheSheetFindsTheAlbumBesideIt)
{
    TempDir dir;
    const AlbumSource& album = Album("album");
    fs::copy_file(album.path, dir / "Album.mp3");
    // The backslash path does not exist on this system; the album must be found as Album.mp3
    // beside the sheet.
    WriteBytes(dir / "a.cue", AlbumSheet("D:\\Rips\\Album.wav", "A", "P", {{"x", "00:00:00"}, {"y", "00:04:00"}}));
    const RunOutput run = RunCut("--cue " + ShellQuote(dir / "a.cue") + " " + ShellQuote(dir / "out"));
    ASSERT_EQ(run.status, 0) << run.err;
    // The fallback is announced on standard error together with the path it settled on.
    EXPECT_NE(run.err.find("is not there; using " + dir / "Album.mp3"), std::string::npos) << run.err;
    EXPECT_EQ(FilesIn(dir / "out"), (std::vector<std::string>{"01 - x.mp3", "02 - y.mp3"}));
}

TEST(CueSplit, SecondRunIntoTheSameFolderChangesNothing)
{
    TempDir dir;
    const AlbumSource& album = Album("album");
    WriteBytes(dir / "a.cue", AlbumSheet(album.path, "A", "P", {{"x", "00:00:00"}, {"y", "00:04:00"}}));
    const std::string cmd = "--cue " + ShellQuote(dir / "a.cue") + " " + ShellQuote(dir / "out");
    // The first run must succeed so there is something for the second run to collide with.
    ASSERT_EQ(RunCut(cmd).status, 0);
    const auto before = SnapshotFolder(dir / "out");
    const RunOutput again = RunCut(cmd);
    // The second run refuses with status 1, prints no paths, writes exactly one line to standard
    // error and leaves the folder's snapshot unchanged.
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.out.empty()) << again.out;
    EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 1) << again.err;
    EXPECT_NE(again.err.find("already exists; nothing was written"), std::string::npos) << again.err;
    EXPECT_EQ(SnapshotFolder(dir / "out"), before);
}

TEST(CueSplit, SplitAtTimesTilesTheInput)
{
    TempDir dir;
    const AlbumSource& album = Album("album");
    const std::string input = dir / "live set.mp3";
    fs::copy_file(album.path, input);
    // The three cut times use seconds, minutes:seconds and a fraction finer than a sample; the
    // output names reuse the input's stem "live set".
    const RunOutput run = RunCut("--split-at 1.5,0:03.25,5.000001 " + ShellQuote(input) + " " + ShellQuote(dir / "parts"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> names = {"01 - live set.mp3", "02 - live set.mp3", "03 - live set.mp3",
                                            "04 - live set.mp3"};
    EXPECT_EQ(FilesIn(dir / "parts"), names);
    const std::uint64_t t1 = SampleAt("1.5", 44100), t2 = SampleAt("0:03.25", 44100), t3 = SampleAt("5.000001", 44100);
    // Three cuts give four tracks, the last running to the album's end.
    ExpectTracksTile(Paths(dir / "parts", names), album, {t1, t2 - t1, t3 - t2, album.ffmpeg.samples.size() / 2 - t3});
    // TIT2 is passed as carried, so its text is checked but not its encoding.
    ExpectTags(dir / "parts/03 - live set.mp3", {{"TRCK", "3/4"}, {"TIT2", "Whole album"}}, {"TIT2"});
}

// One rejected `--split-at` list and the words its refusal must contain.
struct BadSplit {
    const char* name;
    const char* times;
    const char* reason;
};
void PrintTo(const BadSplit& b, std::ostream* os)
{
    *os << b.name;
}
class SplitAtRefusalTest : public ::testing::TestWithParam<BadSplit> {};

// Each refusal exits with status 1, prints exactly one line and creates no output folder.
TEST_P(SplitAtRefusalTest, RefusesWithOneLineAndWritesNothing)
{
    TempDir dir;
    const RunOutput run =
        RunCut("--split-at " + ShellQuote(GetParam().times) + " " + ShellQuote(Album("album").path) + " " + ShellQuote(dir / "parts"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "parts"));
}

// The album lasts 8 s, so a cut at 9 is past its end; cuts at 1 and 1.05 are 50 ms apart, under
// the 100 ms an exact cut needs.
INSTANTIATE_TEST_SUITE_P(Times, SplitAtRefusalTest,
                         ::testing::Values(BadSplit{"NotATime", "1.5,abc", "\"abc\" is not a time"},
                                           BadSplit{"Backwards", "3,2", "2 is not after 3"},
                                           BadSplit{"Empty", "1,,2", "\"\" is not a time"},
                                           BadSplit{"PastTheEnd", "1,9", "9 is not before the end"},
                                           BadSplit{"TooShort", "1,1.05", "an exact cut needs at least 100 ms"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
