// The album split's parts that need no audio: CD times to samples, the
// samples handed to the exact cut, text encodings, file names.

#include <gtest/gtest.h>

#include "AlbumFixture.h"
#include "cue/Sheet.h"
#include "cue/SheetText.h"
#include "split/SplitRunner.h"
#include "split/TrackNames.h"

namespace {

TEST(CueTimes, CdFramesRoundHalfUpAtEveryRate)
{
    // 1 frame at 32 kHz is 426.67 samples; 3 frames at 22,050 Hz 882; 1 at 8 kHz 106.67.
    EXPECT_EQ(cue::CdFramesToSample(1, 32000), 427u);
    EXPECT_EQ(cue::CdFramesToSample(75 + 1, 32000), 32427u);
    EXPECT_EQ(cue::CdFramesToSample(3, 22050), 882u);
    EXPECT_EQ(cue::CdFramesToSample(1, 8000), 107u);
    // 3 frames at 11,025 Hz: exactly 441. 1 frame at 11,025: 147.
    EXPECT_EQ(cue::CdFramesToSample(1, 11025), 147u);
    EXPECT_EQ(cue::CdFramesToSample((74 * 60 + 30) * 75 + 12, 44100), (74u * 60 + 30) * 44100 + 12 * 588);
}

TEST(CueTimes, SampleTimesMapBackToTheirSample)
{
    for (const int rate : {8000, 11025, 22050, 32000, 44100, 48000})
        for (const std::uint64_t sample : {0ull, 1ull, 427ull, 44099ull, 158760000ull, 190512001ull})
            EXPECT_EQ(split::SampleTime(sample, rate).ToSample(rate), sample) << rate << " " << sample;
}

TEST(CueText, EachKindOfBytesIsReadAsItsEncoding)
{
    struct Row {
        std::string bytes;
        const char* forced;
        const char* encoding;
        bool detected;
    };
    const Row rows[] = {
        {"TITLE \"\xE6\x98\xA5\"", "", "UTF-8", false},
        {"\xEF\xBB\xBFTITLE", "", "UTF-8", false},
        {std::string("\xFF\xFET\0I\0", 6), "", "UTF-16LE", false},
        {std::string("\xFE\xFF\0T\0I", 6), "", "UTF-16BE", false},
        // Without the mark: told by where the ASCII letters' zero bytes are.
        {std::string("T\0I\0T\0L\0E\0 \0\"\0\x25\x66\"\0", 18), "", "UTF-16LE", true},
        {std::string("\0T\0I\0T\0L\0E\0 \0\"\x66\x25\0\"", 18), "", "UTF-16BE", true},
        {"TITLE \"\xB4\xBA\xCC\xEC\xB5\xC4\xB9\xCA\xCA\xC2\"", "GBK", "GBK", false},
    };
    for (const Row& row : rows) {
        const cue::SheetTextResult r = cue::ReadSheetText(row.bytes, row.forced);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text.encoding, row.encoding);
        EXPECT_EQ(r.text.detected, row.detected);
        EXPECT_NE(r.text.utf8.find("TI"), std::string::npos);
        EXPECT_NE(r.text.utf8.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the BOM stays out of the text";
    }
}

// Sheets of the size rippers write, in each encoding the guess must know.
TEST(CueText, GuessesEachEncodingOfARealisticSheet)
{
    struct Row {
        const char* encoding;  // written with
        const char* readAs;    // expected guess
        std::vector<std::string> titles;
    };
    const Row rows[] = {
        {"GBK", "GB18030", {"春天的故事在这里开始", "月亮代表我的心和你的梦", "后来我们都长大了", "小城故事多"}},
        {"BIG5", "BIG5", {"傳奇的故事從這裡開始", "夜來香的花開滿了院子", "甜蜜蜜你笑得多麼甜蜜", "往事只能回味"}},
        {"SHIFT_JIS", "CP932", {"さくらの歌を聞きながら", "東京の夜はとても静かです", "ありがとうございました", "青い空"}},
        {"EUC-KR", "CP949", {"사랑의 노래를 부르며", "서울의 밤은 조용합니다", "감사합니다 여러분", "푸른 하늘과 흰 구름"}},
        {"WINDOWS-1252", "WINDOWS-1252", {"Café de la Paix à Paris", "Über den Wolken müssen", "Señorita bonita mañana", "Ça ira"}},
    };
    for (const Row& row : rows) {
        std::string sheet = "REM GENRE Pop\r\nREM DATE 2001\r\nPERFORMER \"" + row.titles[3] + "\"\r\nFILE \"a.wav\" WAVE\r\n";
        for (std::size_t i = 0; i < 3; ++i)
            sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\r\n    TITLE \"" + row.titles[i] +
                     "\"\r\n    INDEX 01 0" + std::to_string(i) + ":00:00\r\n";
        const cue::SheetTextResult r = cue::ReadSheetText(Encoded(sheet, row.encoding));
        ASSERT_TRUE(r.ok) << row.encoding << ": " << r.error;
        EXPECT_EQ(r.text.encoding, row.readAs) << row.encoding;
        EXPECT_TRUE(r.text.detected);
        EXPECT_EQ(r.text.utf8, sheet) << row.encoding;
    }
}

TEST(CueText, InvalidUtf8IsNotTakenForUtf8)
{
    // Overlong, surrogate, cut short: each is another encoding's bytes.
    for (const std::string bytes : {"A\xC0\xAF", "A\xED\xA0\x80", "A\xE6\x98"}) {
        const cue::SheetTextResult r = cue::ReadSheetText(bytes);
        EXPECT_TRUE(!r.ok || r.text.encoding != "UTF-8") << bytes;
    }
}

TEST(CueNames, FitEveryFileSystem)
{
    EXPECT_EQ(split::ExpandName("{n} - {title}", {"07", "a/b\\c:d*e?f\"g<h>i|j\tk", "", ""}),
              "07 - a／b＼c：d＊e？f＂g＜h＞i｜j_k.mp3");
    EXPECT_EQ(split::ExpandName("{n}. {artist} - {title} [{album}] {x}", {"1", "T", "A", "B"}), "1. A - T [B] {x}.mp3");
    EXPECT_EQ(split::ExpandName("{title}", {"1", "nul", "", ""}), "nul_.mp3");
    EXPECT_EQ(split::ExpandName("{title}", {"1", "Com1.txt", "", ""}), "Com1.txt_.mp3");
    EXPECT_EQ(split::ExpandName("{title}", {"1", "  x . . ", "", ""}), "x.mp3");
    EXPECT_EQ(split::ExpandName("{title}", {"1", "...", "", ""}), "_.mp3");
    // 300 bytes of 'a' and of a 4-byte character: 251 bytes kept, and for the
    // 4-byte one 248 (whole characters only).
    const std::string name = split::ExpandName("{title}", {"1", std::string(300, 'a'), "", ""});
    EXPECT_EQ(name, std::string(251, 'a') + ".mp3");
    std::string emoji;
    for (int i = 0; i < 75; ++i)
        emoji += "\xF0\x9F\x8E\xB5";
    EXPECT_EQ(split::ExpandName("{title}", {"1", emoji, "", ""}), emoji.substr(0, 248) + ".mp3");
}

TEST(CueNames, TwinsAreToldApartWithinTheLimit)
{
    std::vector<std::string> names = {"a.mp3", "A.mp3", "a.mp3", "a (2).mp3", std::string(251, 'z') + ".mp3",
                                      std::string(251, 'z') + ".mp3"};
    split::MakeNamesDistinct(names, ".mp3");
    EXPECT_EQ(names[0], "a.mp3");
    EXPECT_EQ(names[1], "A (2).mp3");
    EXPECT_EQ(names[2], "a (3).mp3");
    EXPECT_EQ(names[3], "a (2) (2).mp3");
    EXPECT_EQ(names[5], std::string(247, 'z') + " (2).mp3");
    EXPECT_EQ(names[5].size(), 255u);
}

TEST(CueSheet, ReadsWhatRippersWrite)
{
    const std::string text = "\xEF\xBB\xBFrem GENRE \"Rock & Roll\"\r\nREM DATE 1999\r\nREM REPLAYGAIN_ALBUM_GAIN -7.5 dB\r\n"
                             "CATALOG 0000000000000\r\nperformer Bare Artist Name  \r\nTitle \"Album\"\r\n"
                             "FILE Some File.wav WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    REM COMMENT track\r\n"
                             "    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n    INDEX 02 00:01:00\r\n"
                             "  TRACK 02 AUDIO\r\n    POSTGAP 00:01:00\r\n    INDEX 01 74:30:12\r\n";
    const cue::SheetResult r = cue::ParseSheet(text.substr(3));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sheet.genre, "Rock & Roll");
    EXPECT_EQ(r.sheet.date, "1999");
    EXPECT_EQ(r.sheet.performer, "Bare Artist Name");
    EXPECT_EQ(r.sheet.title, "Album");
    ASSERT_EQ(r.sheet.files.size(), 1u);
    EXPECT_EQ(r.sheet.files[0].name, "Some File.wav");
    ASSERT_EQ(r.sheet.tracks.size(), 2u);
    EXPECT_EQ(r.sheet.tracks[0].comment, "track");
    EXPECT_EQ(r.sheet.tracks[0].startLine, 12);
    EXPECT_EQ(r.sheet.tracks[1].start, (74u * 60 + 30) * 75 + 12);
}

}  // namespace
