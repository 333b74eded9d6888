#include "CarriedTags.h"

#include <gtest/gtest.h>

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

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace TagLib;

namespace {

// Cover art lame accepts (it checks the PNG signature) with bytes a test can recognise.
std::vector<unsigned char> CoverBytes()
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (int i = 0; i < 3000; ++i)
        png.push_back(static_cast<unsigned char>((i * 131 + 7) % 251));
    return png;
}

std::uint32_t SyncSafe(const std::vector<unsigned char>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 21 | std::uint32_t(b[at + 1]) << 14 | std::uint32_t(b[at + 2]) << 7 | b[at + 3];
}

// The frame IDs of the tag at the head of `path`, read back by TagLib.
std::multiset<std::string> FrameIds(ID3v2::Tag& tag)
{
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
        s_dir = new TempDir;
        ToneSpec tone;
        tone.durationMs = 1000;
        MakeToneMp3(*s_dir / "plain.mp3", tone, {"-b", "128"});
        WriteBytes(*s_dir / "cover.png", CoverBytes());
        // lame's own ID3v2.3 tag, cover art included, with the song's length.
        EncodeMp3Tagged();
    }
    static void EncodeMp3Tagged()
    {
        ToneSpec tone;
        tone.durationMs = 1000;
        const std::string wav = *s_dir / "tone.wav";
        WriteWav(wav, MakeTonePcm(tone), tone.sampleRate, tone.channels);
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
        fs::copy_file(*s_dir / "plain.mp3", path);
        return path;
    }
    // The carried tag written before a few frames of audio, for TagLib to read back.
    std::string Reassemble(const std::vector<unsigned char>& tag)
    {
        auto bytes = tag;
        const auto audio = ReadBytes(*s_dir / "plain.mp3");
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        const std::string path = m_dir / "carried.mp3";
        WriteBytes(path, bytes);
        return path;
    }

    static TempDir* s_dir;
    TempDir m_dir;
};
TempDir* CarriedTagsTest::s_dir = nullptr;

TEST_F(CarriedTagsTest, LameTagKeepsTitleArtistAlbumAndCoverButNotTheLength)
{
    const std::string source = *s_dir / "lame-tagged.mp3";
    const auto before = ReadBytes(source);
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    const auto mtimeBefore = st.st_mtim;

    const auto tag = CarriedId3v2Tag(source);
    ASSERT_GE(tag.size(), 10u);

    // A whole tag, nothing but the tag: its header's size covers the rest.
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "ID3");
    EXPECT_EQ(tag[3], 3) << "lame writes ID3v2.3; the carried tag keeps the version";
    EXPECT_EQ(tag[5] & 0x10, 0) << "no footer expected";
    EXPECT_EQ(SyncSafe(tag, 6) + 10, tag.size());

    MPEG::File back(Reassemble(tag).c_str(), false);
    ASSERT_TRUE(back.hasID3v2Tag());
    ID3v2::Tag* read = back.ID3v2Tag();
    EXPECT_EQ(read->title(), String("Title 标题", String::UTF8));
    EXPECT_EQ(read->artist(), "Artist");
    EXPECT_EQ(read->album(), "Album");
    EXPECT_EQ(read->genre(), "Rock");
    EXPECT_TRUE(read->frameList("TLEN").isEmpty());
    const auto pictures = read->frameList("APIC");
    ASSERT_EQ(pictures.size(), 1u);
    const auto* picture = dynamic_cast<const ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    const auto cover = CoverBytes();
    const ByteVector art = picture->picture();
    EXPECT_EQ(std::vector<unsigned char>(art.begin(), art.end()), cover);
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
        tag->addFrame(new ID3v2::UserTextIdentificationFrame("REPLAYGAIN_TRACK_GAIN", StringList("-6.00 dB")));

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
        auto* smpb = new ID3v2::CommentsFrame;
        smpb->setDescription("iTunSMPB");
        smpb->setText(" 00000000 00000840 000001C0 000000000000AC44");
        tag->addFrame(smpb);
        ASSERT_TRUE(file.save(MPEG::File::ID3v2, File::StripOthers, GetParam()));
    }

    const auto carried = CarriedId3v2Tag(source);
    ASSERT_GE(carried.size(), 10u);
    EXPECT_EQ(carried[3], GetParam() == ID3v2::v3 ? 3 : 4);
    EXPECT_EQ(SyncSafe(carried, 6) + 10, carried.size());

    MPEG::File back(Reassemble(carried).c_str(), false);
    ASSERT_TRUE(back.hasID3v2Tag());
    const std::multiset<std::string> expected = {"TIT2", "TPE1", "TALB", "TRCK", "APIC", "COMM", "USLT", "TXXX"};
    EXPECT_EQ(FrameIds(*back.ID3v2Tag()), expected);
    EXPECT_EQ(back.ID3v2Tag()->comment(), "kept");
}

INSTANTIATE_TEST_SUITE_P(Versions, CarriedFramesTest, ::testing::Values(ID3v2::v3, ID3v2::v4),
                         [](const auto& row) { return row.param == ID3v2::v3 ? "v2_3" : "v2_4"; });

// Sources that have nothing to carry.
struct NothingCase {
    const char* name;
    // Makes the source in `dir` from the untagged song at `plain`; returns its path.
    std::string (*make)(const std::string& dir, const std::string& plain);
};

void PrintTo(const NothingCase& c, std::ostream* os)
{
    *os << c.name;
}

class NothingToCarryTest : public CarriedTagsTest, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(NothingToCarryTest, GivesNoBytes)
{
    const std::string source = GetParam().make(m_dir.path(), *s_dir / "plain.mp3");
    EXPECT_TRUE(CarriedId3v2Tag(source).empty());
}

std::string WithTag(const std::string& dir, const std::string& plain, const std::vector<unsigned char>& before)
{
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
                        file.save(MPEG::File::ID3v2, File::StripOthers, ID3v2::v4);
                        return path;
                    }},
        // A tag further in is not the file's leading tag.
        NothingCase{"TagAfterJunk",
                    [](const std::string& dir, const std::string& plain) {
                        std::vector<unsigned char> junk(100, 0x41);
                        const auto tag = MakeId3v2Tag(2000);
                        junk.insert(junk.end(), tag.begin(), tag.end());
                        return WithTag(dir, plain, junk);
                    }},
        // A header whose size runs past the end of the file: nothing sound to carry.
        NothingCase{"TruncatedTag",
                    [](const std::string& dir, const std::string&) {
                        auto tag = MakeId3v2Tag(200 * 1024);
                        tag.resize(500);
                        WriteBytes(dir + "/source.mp3", tag);
                        return dir + "/source.mp3";
                    }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
