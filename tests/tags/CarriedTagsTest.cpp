/*
 * Tests how tags are carried from a source MP3 to a cut. CarriedId3v2Tag and ReadCarriedTags
 * return the leading ID3v2 tag to write before the audio and any ID3v1 block for the end,
 * FitTrailingTag decides whether that block can stay, and mp3::ExactCut ties them to a real cut.
 * Sources are made with TagLib or assembled byte by byte with the raw helpers in the second
 * anonymous namespace. Reassemble then writes the carried bytes ahead of the suite's plain song so
 * TagLib can read them back. The fixture encodes the plain and lame-tagged songs once per suite
 * into s_dir, and each test writes into its own m_dir.
 */
#include "tags/CarriedTags.h"

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/tpropertymap.h>
#include <zlib.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/eventtimingcodesframe.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "mp3/ExactCut.h"
#include "TestSupport.h"

using namespace tags;

namespace fs = std::filesystem;
using namespace TagLib;

namespace {

// Cover art lame accepts (it checks the PNG signature) with bytes a test can recognise.
std::vector<unsigned char> CoverBytes()
{
    // The pattern after the signature makes the cover unlike zero or filler bytes, so a
    // byte-for-byte match shows this very picture came back.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (int i = 0; i < 3000; ++i)
        png.push_back(static_cast<unsigned char>((i * 131 + 7) % 251));
    return png;
}

std::uint32_t SyncSafe(const std::vector<unsigned char>& b, std::size_t at)
{
    // Four 7-bit groups, most significant first: bytes 00 00 02 01 give 2 << 7 | 1 = 257.
    return std::uint32_t(b[at]) << 21 | std::uint32_t(b[at + 1]) << 14 | std::uint32_t(b[at + 2]) << 7 | b[at + 3];
}

// The frame IDs of the tag at the head of `path`, read back by TagLib.
std::multiset<std::string> FrameIds(ID3v2::Tag& tag)
{
    // A multiset, so a frame that appears twice, or goes missing, changes the comparison.
    std::multiset<std::string> ids;
    for (const auto* frame : tag.frameList())
        ids.insert(std::string(frame->frameID().data(), frame->frameID().size()));
    return ids;
}

// A short tone shared by the suite; each test tags its own copy.
class CarriedTagsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so it lives from the first test of the suite until TearDownTestSuite
        // deletes it, and its songs with it.
        s_dir = new TempDir;
        ToneParams tone;
        tone.durationMs = 1000;
        // A 1 s tone at 128 kbit/s, taken from the build's song cache when one is present.
        MakeToneMp3(*s_dir / "plain.mp3", tone, {"-b", "128"});
        WriteBytes(*s_dir / "cover.png", CoverBytes());
        // lame's own ID3v2.3 tag, cover art included, with the song's length.
        EncodeMp3Tagged();
    }
    static void EncodeMp3Tagged()
    {
        ToneParams tone;
        tone.durationMs = 1000;
        // Encoded directly rather than through MakeMp3, so this file is never taken from the song
        // cache; the WAV stays in s_dir until the suite ends.
        const std::string wav = *s_dir / "tone.wav";
        WriteWav(wav, MakeTonePcm(tone), tone.sampleRate, tone.channels);
        // The TLEN and TXXX values give the test one frame that must be dropped and one that must
        // stay.
        EncodeMp3(wav, *s_dir / "lame-tagged.mp3",
                  {"-b", "128", "--id3v2-only", "--tt", "Title 标题", "--ta", "Artist", "--tl", "Album", "--tg",
                   "Rock", "--ti", *s_dir / "cover.png", "--tv", "TLEN=1000", "--tv", "TXXX=mood=calm"});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // A copy of the untagged song for a test to tag.
    std::string CopyOfPlain(const std::string& name)
    {
        const std::string path = m_dir / name;
        // copy_file without an error code throws if the name already exists, so each test must use
        // names of its own.
        fs::copy_file(*s_dir / "plain.mp3", path);
        return path;
    }
    // The carried tag written before a few frames of audio, for TagLib to read back.
    std::string Reassemble(const std::vector<unsigned char>& tag)
    {
        // The tag goes whole before the untagged song, so TagLib finds it exactly where a cut
        // would put it.
        auto bytes = tag;
        const auto audio = ReadBytes(*s_dir / "plain.mp3");
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        // Always the same name: a second call in one test overwrites the first file.
        const std::string path = m_dir / "carried.mp3";
        WriteBytes(path, bytes);
        return path;
    }

    static TempDir* s_dir;
    // A fresh folder for each test object, removed when the test ends.
    TempDir m_dir;
};
TempDir* CarriedTagsTest::s_dir = nullptr;

TEST_F(CarriedTagsTest, LameTagKeepsTitleArtistAlbumAndCoverButNotTheLength)
{
    const std::string source = *s_dir / "lame-tagged.mp3";
    // The bytes and the modification time are taken before reading, to be compared at the end.
    const auto before = ReadBytes(source);
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    const auto mtimeBefore = st.st_mtim;

    const auto tag = CarriedId3v2Tag(source);
    // Ten bytes is the header alone; anything shorter cannot be a tag.
    ASSERT_GE(tag.size(), 10u);

    // A whole tag, nothing but the tag: its header's size covers the rest.
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "ID3");
    EXPECT_EQ(tag[3], 3) << "lame writes ID3v2.3; the carried tag keeps the version";
    EXPECT_EQ(tag[5] & 0x10, 0) << "no footer expected";
    // The header's syncsafe size counts everything after its 10 bytes, so this holds only when no
    // audio or trailing data came along with the tag.
    EXPECT_EQ(SyncSafe(tag, 6) + 10, tag.size());

    // Passing false skips the audio properties, so only the tag is read.
    MPEG::File back(Reassemble(tag).c_str(), false);
    ASSERT_TRUE(back.hasID3v2Tag());
    ID3v2::Tag* read = back.ID3v2Tag();
    EXPECT_EQ(read->title(), String("Title 标题", String::UTF8));
    EXPECT_EQ(read->artist(), "Artist");
    EXPECT_EQ(read->album(), "Album");
    EXPECT_EQ(read->genre(), "Rock");
    // lame wrote TLEN from --tv; it measures the whole song and must not survive.
    EXPECT_TRUE(read->frameList("TLEN").isEmpty());
    const auto pictures = read->frameList("APIC");
    ASSERT_EQ(pictures.size(), 1u);
    const auto* picture = dynamic_cast<const ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    const auto cover = CoverBytes();
    const ByteVector art = picture->picture();
    EXPECT_EQ(std::vector<unsigned char>(art.begin(), art.end()), cover);
    // Found by its description, so the check does not depend on frame order.
    const auto* mood = ID3v2::UserTextIdentificationFrame::find(read, "mood");
    ASSERT_NE(mood, nullptr);
    EXPECT_EQ(mood->fieldList().back(), "calm");

    // Reading never touches the source.
    EXPECT_EQ(ReadBytes(source), before);
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, mtimeBefore.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, mtimeBefore.tv_nsec);
}

// Frames measured against the whole song go; everything else stays, in
// both versions a source may have.
class CarriedFramesTest : public CarriedTagsTest, public ::testing::WithParamInterface<ID3v2::Version> {};

TEST_P(CarriedFramesTest, DropsTimelineFramesAndKeepsTheRest)
{
    // Each parameterised test has its own m_dir, so the name source.mp3 is free there.
    const std::string source = CopyOfPlain("source.mp3");
    {
        MPEG::File file(source.c_str(), false);
        ID3v2::Tag* tag = file.ID3v2Tag(true);
        tag->setTitle("Title");
        tag->setArtist("Artist");
        tag->setAlbum("Album");
        tag->setTrack(7);
        auto* picture = new ID3v2::AttachedPictureFrame;
        picture->setMimeType("image/png");
        picture->setType(ID3v2::AttachedPictureFrame::FrontCover);
        const auto cover = CoverBytes();
        picture->setPicture(ByteVector(reinterpret_cast<const char*>(cover.data()), static_cast<unsigned>(cover.size())));
        tag->addFrame(picture);
        auto* comment = new ID3v2::CommentsFrame;
        comment->setDescription("note");
        comment->setText("kept");
        tag->addFrame(comment);
        auto* lyrics = new ID3v2::UnsynchronizedLyricsFrame;
        lyrics->setText("la la");
        tag->addFrame(lyrics);
        tag->addFrame(new ID3v2::UserTextIdentificationFrame("mood", StringList("calm")));

        // What a cut makes wrong.
        auto* length = new ID3v2::TextIdentificationFrame("TLEN", String::Latin1);
        length->setText("1000");
        tag->addFrame(length);
        auto* events = new ID3v2::EventTimingCodesFrame;
        ID3v2::EventTimingCodesFrame::SynchedEventList eventList;
        eventList.append(ID3v2::EventTimingCodesFrame::SynchedEvent(500, ID3v2::EventTimingCodesFrame::IntroStart));
        events->setSynchedEvents(eventList);
        tag->addFrame(events);
        auto* timed = new ID3v2::SynchronizedLyricsFrame;
        ID3v2::SynchronizedLyricsFrame::SynchedTextList textList;
        textList.append(ID3v2::SynchronizedLyricsFrame::SynchedText(500, "la"));
        timed->setSynchedText(textList);
        tag->addFrame(timed);
        tag->addFrame(new ID3v2::ChapterFrame("ch1", 0, 1000, 0xFFFFFFFF, 0xFFFFFFFF));
        tag->addFrame(new ID3v2::TableOfContentsFrame("toc", ByteVectorList::split("ch1", ",")));
        tag->addFrame(new ID3v2::UserTextIdentificationFrame(
            "iTunSMPB", StringList(" 00000000 00000840 000001C0 000000000000AC44")));
        // The whole song's loudness: the cut's differs.
        tag->addFrame(new ID3v2::UserTextIdentificationFrame("REPLAYGAIN_TRACK_GAIN", StringList("-6.00 dB")));
        tag->addFrame(new ID3v2::UserTextIdentificationFrame("replaygain_album_peak", StringList("0.98")));
        // A gain change's undo record counts the whole song's frames.
        tag->addFrame(
            new ID3v2::UserTextIdentificationFrame("ORVIKTA_GAIN_UNDO", StringList("steps=+2 fields=924 crc=1e2f")));
        auto* smpb = new ID3v2::CommentsFrame;
        smpb->setDescription("iTunSMPB");
        smpb->setText(" 00000000 00000840 000001C0 000000000000AC44");
        tag->addFrame(smpb);
        // StripOthers keeps only the ID3v2 tag, which is written in the version under test.
        ASSERT_TRUE(file.save(MPEG::File::ID3v2, File::StripOthers, GetParam()));
    }

    const auto carried = CarriedId3v2Tag(source);
    ASSERT_GE(carried.size(), 10u);
    // The carried tag keeps the source's version byte: 3 for v2.3, 4 for v2.4.
    EXPECT_EQ(carried[3], GetParam() == ID3v2::v3 ? 3 : 4);
    EXPECT_EQ(SyncSafe(carried, 6) + 10, carried.size());

    MPEG::File back(Reassemble(carried).c_str(), false);
    ASSERT_TRUE(back.hasID3v2Tag());
    // Four TXXX and two COMM frames went in; only the mood TXXX and the note COMM may come back,
    // so each of those IDs appears exactly once.
    const std::multiset<std::string> expected = {"TIT2", "TPE1", "TALB", "TRCK", "APIC", "COMM", "USLT", "TXXX"};
    EXPECT_EQ(FrameIds(*back.ID3v2Tag()), expected);
    // The comment text shows which COMM survived: the note, not the iTunSMPB one.
    EXPECT_EQ(back.ID3v2Tag()->comment(), "kept");
}

// The name function gives readable test names instead of the enum's number.
INSTANTIATE_TEST_SUITE_P(Versions, CarriedFramesTest, ::testing::Values(ID3v2::v3, ID3v2::v4),
                         [](const auto& row) { return row.param == ID3v2::v3 ? "v2_3" : "v2_4"; });

// Sources that have nothing to carry.
struct NothingCase {
    const char* name;
    // Makes the source in `dir` from the untagged song at `plain`; returns its path.
    std::string (*make)(const std::string& dir, const std::string& plain);
};

// Without this, gtest would print the struct's raw bytes in failure messages.
void PrintTo(const NothingCase& c, std::ostream* os)
{
    *os << c.name;
}

class NothingToCarryTest : public CarriedTagsTest, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(NothingToCarryTest, GivesNoBytes)
{
    // Each case builds its source in this test's own folder and returns the path to check.
    const std::string source = GetParam().make(m_dir.path(), *s_dir / "plain.mp3");
    // Every case must yield no bytes: no tag, no file, a folder, an empty file, nothing left once
    // frames are dropped, a tag not at the start, or a tag cut short.
    EXPECT_TRUE(CarriedId3v2Tag(source).empty());
}

std::string WithTag(const std::string& dir, const std::string& plain, const std::vector<unsigned char>& before)
{
    // Writes `before` and then the whole song, always as source.mp3, replacing any earlier file of
    // that name.
    auto bytes = before;
    const auto audio = ReadBytes(plain);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    WriteBytes(dir + "/source.mp3", bytes);
    return dir + "/source.mp3";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, NothingToCarryTest,
    ::testing::Values(
        NothingCase{"NoTag", [](const std::string&, const std::string& plain) { return plain; }},
        NothingCase{"Missing", [](const std::string& dir, const std::string&) { return dir + "/absent.mp3"; }},
        NothingCase{"Folder", [](const std::string& dir, const std::string&) { return dir; }},
        NothingCase{"Empty",
                    [](const std::string& dir, const std::string&) {
                        WriteBytes(dir + "/empty.mp3", std::string());
                        return dir + "/empty.mp3";
                    }},
        NothingCase{"OnlyTheLength",
                    [](const std::string& dir, const std::string& plain) {
                        const std::string path = dir + "/source.mp3";
                        fs::copy_file(plain, path);
                        MPEG::File file(path.c_str(), false);
                        auto* length = new ID3v2::TextIdentificationFrame("TLEN", String::Latin1);
                        length->setText("1000");
                        file.ID3v2Tag(true)->addFrame(length);
                        // TLEN is the tag's only frame; once it is dropped nothing remains to
                        // carry.
                        file.save(MPEG::File::ID3v2, File::StripOthers, ID3v2::v4);
                        return path;
                    }},
        // A tag further in is not the file's leading tag.
        NothingCase{"TagAfterJunk",
                    [](const std::string& dir, const std::string& plain) {
                        // One hundred bytes of 'A' put a well-formed 2000-byte tag at offset 100
                        // instead of 0.
                        std::vector<unsigned char> junk(100, 0x41);
                        const auto tag = MakeId3v2Tag(2000);
                        junk.insert(junk.end(), tag.begin(), tag.end());
                        return WithTag(dir, plain, junk);
                    }},
        // A header whose size runs past the end of the file: nothing sound to carry.
        NothingCase{"TruncatedTag",
                    [](const std::string& dir, const std::string&) {
                        // The header claims a body of 200 KiB less 10 bytes, but only 500 bytes
                        // are written, with no audio after them.
                        auto tag = MakeId3v2Tag(200 * 1024);
                        tag.resize(500);
                        WriteBytes(dir + "/source.mp3", tag);
                        return dir + "/source.mp3";
                    }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// Raw ID3v2 pieces, for tags that TagLib itself does not write.
std::vector<unsigned char> Be32(std::uint32_t v)
{
    // Plain big-endian, the way ID3v2.3 frame sizes are written.
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

std::vector<unsigned char> SyncSafeBytes(std::uint32_t v)
{
    // Seven bits per byte: 257 becomes 00 00 02 01; values of 2^28 or more lose their top bits.
    return {static_cast<unsigned char>(v >> 21 & 0x7F), static_cast<unsigned char>(v >> 14 & 0x7F),
            static_cast<unsigned char>(v >> 7 & 0x7F), static_cast<unsigned char>(v & 0x7F)};
}

void Append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<unsigned char> RawFrame(int major, const std::string& id, const std::vector<unsigned char>& body,
                                    unsigned char formatFlags = 0)
{
    // The layout is the four-character ID, then the size (syncsafe for version 4, big-endian
    // otherwise), a zero status-flag byte, the format-flag byte and the body.
    std::vector<unsigned char> frame(id.begin(), id.end());
    const auto size = static_cast<std::uint32_t>(body.size());
    Append(frame, major == 4 ? SyncSafeBytes(size) : Be32(size));
    frame.push_back(0);
    frame.push_back(formatFlags);
    Append(frame, body);
    return frame;
}

std::vector<unsigned char> TextFrame(int major, const std::string& id, const std::string& latin1)
{
    // The leading 0 selects Latin-1; the text follows with no terminator.
    std::vector<unsigned char> body{0};
    body.insert(body.end(), latin1.begin(), latin1.end());
    return RawFrame(major, id, body);
}

// A compressed frame that says it inflates to `declared` bytes (true or not).
std::vector<unsigned char> CompressedFrame(int major, const std::string& id, const std::vector<unsigned char>& plain,
                                           std::uint32_t declared)
{
    // compressBound gives room for the worst case, and the buffer is shrunk to the real compressed
    // size afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(plain.size()));
    std::vector<unsigned char> packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    packed.resize(packedSize);
    // The declared inflated size comes first in the body, ahead of the zlib data; it may differ
    // from plain.size() on purpose.
    std::vector<unsigned char> body = major == 4 ? SyncSafeBytes(declared) : Be32(declared);
    Append(body, packed);
    // 2.3: compression; 2.4: compression and the data length indicator.
    return RawFrame(major, id, body, major == 4 ? 0x09 : 0x80);
}

std::vector<unsigned char> PicturePayload(const std::vector<unsigned char>& picture)
{
    // The encoding byte 0, then the MIME type; the three bytes after it end the type, choose front
    // cover and give an empty description.
    std::vector<unsigned char> body{0};
    const std::string mime = "image/png";
    body.insert(body.end(), mime.begin(), mime.end());
    Append(body, {0, 3, 0});  // end of the type, front cover, empty description
    Append(body, picture);
    return body;
}

std::vector<unsigned char> RawTag(int major, unsigned char flags, const std::vector<unsigned char>& afterHeader)
{
    // The version byte comes from major, then revision 0 and the given header flags.
    std::vector<unsigned char> tag{'I', 'D', '3', static_cast<unsigned char>(major), 0, flags};
    // The size counts everything after the 10-byte header, extended header included.
    Append(tag, SyncSafeBytes(static_cast<std::uint32_t>(afterHeader.size())));
    Append(tag, afterHeader);
    return tag;
}

std::string Joined(const std::vector<std::string>& lines)
{
    // Each warning goes on a line of its own, for failure messages.
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    return all;
}

}  // namespace

// TagLib reads an ID3v2.3 extended header as 2.4 lays it out, and then no
// frame: the carried tag must still hold the frames.
TEST_F(CarriedTagsTest, ExtendedHeaderKeepsTheFrames)
{
    // Extended headers of 10, 14 and 6 bytes, written as given before the frames.
    struct {
        const char* name;
        int major;
        std::vector<unsigned char> extended;
    } const table[] = {
        {"2.3", 3, {0, 0, 0, 6, 0, 0, 0, 0, 0, 0}},
        {"2.3 with CRC", 3, {0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}},
        {"2.4", 4, {0, 0, 0, 6, 1, 0}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::vector<unsigned char> body = row.extended;
        Append(body, TextFrame(row.major, "TIT2", "Title"));
        Append(body, TextFrame(row.major, "TLEN", "1000"));
        Append(body, TextFrame(row.major, "TPE1", "Artist"));
        // Sixty-four zero bytes of padding, which end the frame list.
        Append(body, std::vector<unsigned char>(64, 0));
        // Header flag 0x40 announces the extended header.
        const std::string source = WithTag(m_dir.path(), *s_dir / "plain.mp3", RawTag(row.major, 0x40, body));

        const auto carried = CarriedId3v2Tag(source);
        ASSERT_GE(carried.size(), 10u);
        EXPECT_EQ(carried[3], row.major);
        MPEG::File back(Reassemble(carried).c_str(), false);
        ASSERT_TRUE(back.hasID3v2Tag());
        // TLEN is dropped and padding is not a frame, so only the title and the artist remain.
        EXPECT_EQ(FrameIds(*back.ID3v2Tag()), (std::multiset<std::string>{"TIT2", "TPE1"}));
        EXPECT_EQ(back.ID3v2Tag()->title(), "Title");
        EXPECT_EQ(back.ID3v2Tag()->artist(), "Artist");
        // The next row writes its own source.mp3 from scratch.
        fs::remove(source);
    }
}

// What a tag may cost is bounded: a frame too large to carry, stored or
// once inflated (whatever it claims), is left out with a warning, and the
// rest of the tag is carried.
TEST_F(CarriedTagsTest, OversizedFramesAreLeftOutWithAWarning)
{
    const auto cover = CoverBytes();
    // One MiB past the budget; zeros compress to very little, so the compressed rows stay small as
    // stored.
    const std::vector<unsigned char> huge(kCarriedTagBudget + (1u << 20), 0);
    // The true inflated size, for the row that declares it honestly.
    const auto hugeSize = static_cast<std::uint32_t>(PicturePayload(huge).size());
    struct Row {
        const char* name;
        int major;
        std::vector<unsigned char> frame;
        bool kept;
    };
    std::vector<Row> table;
    for (const int major : {3, 4}) {
        table.push_back({"compressed cover", major,
                         CompressedFrame(major, "APIC", PicturePayload(cover),
                                         static_cast<std::uint32_t>(PicturePayload(cover).size())),
                         true});
        table.push_back({"inflates past the budget", major, CompressedFrame(major, "APIC", PicturePayload(huge), hugeSize),
                         false});
        // Declares 3000 bytes while inflating past the budget, so the limit must hold on what
        // inflation produces, not on the claim.
        table.push_back({"inflates past the budget, claiming less", major,
                         CompressedFrame(major, "APIC", PicturePayload(huge), 3000), false});
        // Stored uncompressed, this frame's size alone exceeds the budget.
        table.push_back({"stored past the budget", major, RawFrame(major, "APIC", PicturePayload(huge)), false});
    }
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.name) + " v2." + std::to_string(row.major));
        std::vector<unsigned char> body = TextFrame(row.major, "TIT2", "Title");
        Append(body, row.frame);
        Append(body, TextFrame(row.major, "TPE1", "Artist"));
        // Flags 0: no extended header and no unsynchronisation.
        const std::string source = WithTag(m_dir.path(), *s_dir / "plain.mp3", RawTag(row.major, 0, body));

        const CarriedTags carried = ReadCarriedTags(source);
        ASSERT_GE(carried.leading.size(), 10u);
        MPEG::File back(Reassemble(carried.leading).c_str(), false);
        ASSERT_TRUE(back.hasID3v2Tag());
        EXPECT_EQ(back.ID3v2Tag()->title(), "Title");
        EXPECT_EQ(back.ID3v2Tag()->artist(), "Artist");
        const auto pictures = back.ID3v2Tag()->frameList("APIC");
        // A kept cover must inflate back to exactly the original bytes, with no warning.
        if (row.kept) {
            EXPECT_TRUE(carried.warnings.empty()) << Joined(carried.warnings);
            ASSERT_EQ(pictures.size(), 1u);
            const ByteVector art = dynamic_cast<const ID3v2::AttachedPictureFrame&>(*pictures.front()).picture();
            EXPECT_EQ(std::vector<unsigned char>(art.begin(), art.end()), cover);
        } else {
            EXPECT_TRUE(pictures.isEmpty());
            // Under 2000 bytes shows that no trace of the huge frame survived.
            EXPECT_LT(carried.leading.size(), 2000u) << "the title, the artist and padding";
            ASSERT_EQ(carried.warnings.size(), 1u);
            EXPECT_NE(carried.warnings[0].find("APIC"), std::string::npos) << carried.warnings[0];
        }
        fs::remove(source);
    }
}

// The tags at the end: the ID3v1 block is carried as it stands, and the
// APEv2 text items join the ID3v2 tag, which keeps its own values; the whole
// song's ReplayGain goes from both.
TEST_F(CarriedTagsTest, Id3v1AndApeTagsAreCarried)
{
    // Runs once with an ID3v2 title to keep, and once where the APE title is the only one.
    for (const bool withId3v2 : {true, false}) {
        SCOPED_TRACE(withId3v2 ? "with an ID3v2 tag" : "without");
        const std::string source = CopyOfPlain(withId3v2 ? "both.mp3" : "ape.mp3");
        {
            MPEG::File file(source.c_str(), false);
            if (withId3v2)
                file.ID3v2Tag(true)->setTitle("ID3v2 title");
            APE::Tag* ape = file.APETag(true);
            ape->setTitle("APE title");
            ape->setArtist("APE artist");
            ape->addValue("CATALOGNUMBER", "CAT-7");
            ape->addValue("REPLAYGAIN_TRACK_GAIN", "-3.00 dB");
            ape->addValue("MP3GAIN_MINMAX", "120,180");
            file.ID3v1Tag(true)->setTitle("ID3v1 title");
            // Every tag type present is written, nothing is stripped, and values are not copied
            // from one tag type into another.
            ASSERT_TRUE(file.save(MPEG::File::AllTags, File::StripNone, ID3v2::v4, File::DoNotDuplicate));
        }
        const auto bytes = ReadBytes(source);

        const CarriedTags carried = ReadCarriedTags(source);
        EXPECT_TRUE(carried.warnings.empty()) << Joined(carried.warnings);
        // The trailing block must equal the source's last 128 bytes, byte for byte.
        EXPECT_EQ(carried.trailing, Slice(bytes, bytes.size() - 128, 128));
        ASSERT_GE(carried.leading.size(), 10u);
        MPEG::File back(Reassemble(carried.leading).c_str(), false);
        ASSERT_TRUE(back.hasID3v2Tag());
        const PropertyMap properties = back.ID3v2Tag()->properties();
        // The ID3v2 title wins over the APE one when both exist.
        EXPECT_EQ(back.ID3v2Tag()->title(), withId3v2 ? "ID3v2 title" : "APE title");
        EXPECT_EQ(back.ID3v2Tag()->artist(), "APE artist");
        // An APE item with no ID3v2 field of its own still arrives, as a property.
        EXPECT_EQ(properties["CATALOGNUMBER"], StringList("CAT-7"));
        // ReplayGain and MP3GAIN_MINMAX describe the whole song, not the cut, so both are dropped.
        EXPECT_FALSE(properties.contains("REPLAYGAIN_TRACK_GAIN"));
        EXPECT_FALSE(properties.contains("MP3GAIN_MINMAX"));
    }
}

// The whole path: a cut of a source with every kind of tag, one frame of it
// inflating past the budget, holds the tags, leaves that frame out and says so.
TEST_F(CarriedTagsTest, ExactCutCarriesTheTagsAndWarnsOfWhatItLeftOut)
{
    ToneParams tone;
    tone.durationMs = 3000;
    // A 3 s song of its own, so the cut from 0.5 s to 2.5 s lies well inside it.
    const std::string plain = MakeToneMp3(m_dir / "song.mp3", tone, {"-b", "128"});
    std::vector<unsigned char> body = TextFrame(4, "TIT2", "Title");
    const std::vector<unsigned char> huge(kCarriedTagBudget + (1u << 20), 0);
    // Declares 100 bytes but inflates past the budget.
    Append(body, CompressedFrame(4, "APIC", PicturePayload(huge), 100));
    auto bytes = RawTag(4, 0, body);
    Append(bytes, ReadBytes(plain));
    const std::string source = m_dir / "source.mp3";
    WriteBytes(source, bytes);
    {
        MPEG::File file(source.c_str(), false);
        file.APETag(true)->setArtist("APE artist");
        file.ID3v1Tag(true)->setTitle("ID3v1 title");
        // Only APE and ID3v1 are saved, with nothing stripped, so the hand-built ID3v2 tag stays
        // ahead of the audio.
        ASSERT_TRUE(file.save(MPEG::File::APE | MPEG::File::ID3v1, File::StripNone, ID3v2::v4, File::DoNotDuplicate));
    }
    const auto sourceBytes = ReadBytes(source);
    EXPECT_LT(sourceBytes.size(), 2u << 20) << "the frame is small, stored";

    mp3::ExactCutRequest request;
    request.input = source;
    request.output = m_dir / "cut.mp3";
    request.start = *mp3::ParseCutTime("0.5");
    request.end = *mp3::ParseCutTime("2.5");
    const auto result = mp3::ExactCut(request);
    ASSERT_TRUE(result.ok) << result.message;
    // Exactly one warning, and it names the frame that was left out.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("APIC"), std::string::npos) << result.warnings[0];

    const auto cut = ReadBytes(request.output);
    // Well under 100 KiB, so the inflated frame never reached the output.
    EXPECT_LT(cut.size(), 100u * 1024u);
    // The cut ends with the source's ID3v1 block, unchanged.
    EXPECT_EQ(Slice(cut, cut.size() - 128, 128), Slice(sourceBytes, sourceBytes.size() - 128, 128));
    MPEG::File back(request.output.c_str(), false);
    ASSERT_TRUE(back.hasID3v2Tag());
    EXPECT_EQ(back.ID3v2Tag()->title(), "Title");
    // The APE artist now lives in the cut's ID3v2 tag.
    EXPECT_EQ(back.ID3v2Tag()->artist(), "APE artist");
    EXPECT_TRUE(back.ID3v2Tag()->frameList("APIC").isEmpty());
}

// ffmpeg takes bytes after the audio beyond 1/16 of the Info frame's byte
// count for a second song joined on, and then plays the padding: a cut that
// short goes without its ID3v1 block, and says so; a longer one keeps it,
// and both play exactly their samples in ffmpeg.
TEST_F(CarriedTagsTest, Id3v1BlockOnlyWhereFfmpegStillPlaysTheExactLength)
{
    // 2048 is 16 × 128, the ID3v1 block's size: at 2047 bytes of music one sixteenth is under 128,
    // so the block goes with one warning; at 2048 it fits and stays.
    for (const std::uint64_t musicBytes : {2047u, 2048u}) {
        CarriedTags carried;
        // 128 placeholder bytes, the size of an ID3v1 block.
        carried.trailing.assign(128, 'T');
        FitTrailingTag(carried, musicBytes);
        EXPECT_EQ(carried.trailing.empty(), musicBytes < 2048) << musicBytes;
        EXPECT_EQ(carried.warnings.size(), musicBytes < 2048 ? 1u : 0u) << musicBytes;
    }

    ToneParams tone;
    tone.sampleRate = 8000;
    tone.channels = 1;
    tone.durationMs = 3000;
    // 8 kHz mono at 8 kbit/s keeps the audio bytes few, so the cuts below fall on both sides of
    // 2048.
    const std::string source = MakeToneMp3(m_dir / "low.mp3", tone, {"-b", "8", "-m", "m"});
    {
        MPEG::File file(source.c_str(), false);
        file.ID3v1Tag(true)->setTitle("ID3v1 title");
        ASSERT_TRUE(file.save(MPEG::File::ID3v1, File::StripNone, ID3v2::v4, File::DoNotDuplicate));
    }
    struct {
        const char* end;
        bool kept;
    } const table[] = {{"0.7", false}, {"2.9", true}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.end);
        mp3::ExactCutRequest request;
        request.input = source;
        request.output = m_dir / (std::string("cut-") + row.end + ".mp3");
        request.start = *mp3::ParseCutTime("0.5");
        request.end = *mp3::ParseCutTime(row.end);
        const auto result = mp3::ExactCut(request);
        ASSERT_TRUE(result.ok) << result.message;
        const auto cut = ReadBytes(request.output);
        // An ID3v1 block starts with "TAG", 128 bytes before the end of the file.
        const bool ends = cut.size() >= 128 && std::string(cut.end() - 128, cut.end() - 125) == "TAG";
        EXPECT_EQ(ends, row.kept);
        EXPECT_EQ(result.warnings.size(), row.kept ? 0u : 1u);
        std::string pcm;
        // ffmpeg decodes the cut to raw 16-bit PCM on stdout.
        ASSERT_EQ(RunCommand("ffmpeg -v error -i " + ShellQuote(request.output) + " -f s16le -", &pcm), 0);
        // Two bytes per mono sample, so this counts every sample ffmpeg played, including any
        // padding it took for a second song.
        EXPECT_EQ(pcm.size() / 2, result.plan.OutputSamples()) << "samples ffmpeg plays";
    }
}

// An unsynchronised ID3v2.3 tag is read whole and decoded once; past half
// the budget it is left out, with a warning, rather than held twice.
TEST_F(CarriedTagsTest, UnsynchronisedTagIsDecodedAndBounded)
{
    // Inserts a 0 after each 0xFF that is followed by a byte of 0xE0 or more, by a 0, or by the
    // end: FF E0 becomes FF 00 E0.
    auto unsynchronise = [](const std::vector<unsigned char>& plain) {
        std::vector<unsigned char> coded;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            coded.push_back(plain[i]);
            if (plain[i] == 0xFF && (i + 1 == plain.size() || plain[i + 1] >= 0xE0 || plain[i + 1] == 0))
                coded.push_back(0);
        }
        return coded;
    };
    // Latin-1 ÿ (0xFF) before a byte that would read as a sync.
    const std::string title = "Title \xFF\xE0\xFF";
    // 0xFF bytes double when unsynchronised: the larger tag is some 16 MiB as stored.
    for (const std::uint32_t pictureBytes : {3000u, std::uint32_t(kCarriedTagBudget / 2)}) {
        SCOPED_TRACE(pictureBytes);
        std::vector<unsigned char> frames = TextFrame(3, "TIT2", title);
        Append(frames, TextFrame(3, "TLEN", "1000"));
        Append(frames, RawFrame(3, "APIC", PicturePayload(std::vector<unsigned char>(pictureBytes, 0xFF))));
        // Header flag 0x80 marks the whole tag as unsynchronised.
        const std::string source = WithTag(m_dir.path(), *s_dir / "plain.mp3", RawTag(3, 0x80, unsynchronise(frames)));

        const CarriedTags carried = ReadCarriedTags(source);
        if (pictureBytes > 3000) {
            // Past the bound the whole leading tag goes, not just the picture.
            EXPECT_TRUE(carried.leading.empty());
            ASSERT_EQ(carried.warnings.size(), 1u);
            EXPECT_NE(carried.warnings[0].find("unsynchronised"), std::string::npos) << carried.warnings[0];
        } else {
            EXPECT_TRUE(carried.warnings.empty()) << Joined(carried.warnings);
            ASSERT_GE(carried.leading.size(), 10u);
            MPEG::File back(Reassemble(carried.leading).c_str(), false);
            ASSERT_TRUE(back.hasID3v2Tag());
            // TLEN is dropped; the title and the picture are decoded back.
            EXPECT_EQ(FrameIds(*back.ID3v2Tag()), (std::multiset<std::string>{"TIT2", "APIC"}));
            EXPECT_EQ(back.ID3v2Tag()->title(), String(title, String::Latin1));
            const auto& picture = dynamic_cast<const ID3v2::AttachedPictureFrame&>(*back.ID3v2Tag()->frameList("APIC").front());
            // With each stuffed 0 removed, the picture is again nothing but 0xFF bytes.
            EXPECT_EQ(picture.picture(), ByteVector(pictureBytes, '\xFF'));
        }
        fs::remove(source);
    }
}
