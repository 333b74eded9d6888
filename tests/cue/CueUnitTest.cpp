// The album split's parts that need no audio: CD times to samples, the
// samples handed to the exact cut, text encodings, file names.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AlbumFixture.h"
#include "OutcomeText.h"
#include "cue/Sheet.h"
#include "cue/SheetText.h"
#include "cue/TextPlausibility.h"
#include "split/SplitRunner.h"
#include "split/TrackNames.h"

namespace {

// A CD frame is 1/75 second, so each expected value is frames × rate / 75 taken to the nearest
// sample: at 22,050 Hz three frames come to exactly 882.
TEST(CueTimes, CdFramesRoundHalfUpAtEveryRate)
{
    // 1 frame at 32 kHz is 426.67 samples; 3 frames at 22,050 Hz 882; 1 at 8 kHz 106.67.
    EXPECT_EQ(cue::CdFramesToSample(1, 32000), 427u);
    // 76 frames give 76 × 32,000 / 75 = 32,426.67, which rounds to 32,427: one second's 32,000
    // samples plus the lone frame's 427.
    EXPECT_EQ(cue::CdFramesToSample(75 + 1, 32000), 32427u);
    EXPECT_EQ(cue::CdFramesToSample(3, 22050), 882u);
    EXPECT_EQ(cue::CdFramesToSample(1, 8000), 107u);
    // 3 frames at 11,025 Hz: exactly 441. 1 frame at 11,025: 147.
    EXPECT_EQ(cue::CdFramesToSample(1, 11025), 147u);
    // At 44,100 Hz a frame is exactly 588 samples, so 74:30:12 converts with no rounding: 4,470
    // seconds times the rate, plus 12 × 588.
    EXPECT_EQ(cue::CdFramesToSample((74 * 60 + 30) * 75 + 12, 44100), (74u * 60 + 30) * 44100 + 12 * 588);
}

// Each sample index is turned into a SampleTime at a rate and converted back at the same rate, and
// it must give the index it started from; the values include zero and single odd samples such as 1
// and 44,099.
TEST(CueTimes, SampleTimesMapBackToTheirSample)
{
    // Six rates by six samples make 36 checks, and the streamed rate and sample name the pair that
    // fails.
    for (const int rate : {8000, 11025, 22050, 32000, 44100, 48000})
        for (const std::uint64_t sample : {0ull, 1ull, 427ull, 44099ull, 158760000ull, 190512001ull})
            EXPECT_EQ(split::SampleTime(sample, rate).ToSample(rate), sample) << rate << " " << sample;
}

// The rows cover UTF-8 with and without a byte-order mark, UTF-16 in both byte orders with and
// without a mark, and GBK named by the caller; `detected` is expected true only for the two
// unmarked UTF-16 rows, where the reader has to guess.
TEST(CueText, EachKindOfBytesIsReadAsItsEncoding)
{
    // `forced` goes to ReadSheetText as its second argument; only the GBK row names an encoding
    // there.
    struct Row {
        std::string bytes;
        const char* forced;
        const char* encoding;
        bool detected;
    };
    // The UTF-16 rows give their lengths, 6 and 18 bytes, because their zero bytes would end a C
    // string early.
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
        ASSERT_TRUE(r.Ok()) << r.Error();
        EXPECT_EQ(r->encoding, row.encoding);
        EXPECT_EQ(r->detected, row.detected);
        // For the UTF-16 rows, finding "TI" shows that the zero bytes were decoded away rather
        // than passed through.
        EXPECT_NE(r->utf8.find("TI"), std::string::npos);
        EXPECT_NE(r->utf8.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the BOM stays out of the text";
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
    // Where a wider encoding exists, the guess is expected to name it: GB18030 for GBK, CP932 for
    // Shift_JIS and CP949 for EUC-KR; Big5 and Windows-1252 come back under their own names.
    const Row rows[] = {
        {"GBK", "GB18030", {"春天的故事在这里开始", "月亮代表我的心和你的梦", "后来我们都长大了", "小城故事多"}},
        {"BIG5", "BIG5", {"傳奇的故事從這裡開始", "夜來香的花開滿了院子", "甜蜜蜜你笑得多麼甜蜜", "往事只能回味"}},
        {"SHIFT_JIS", "CP932", {"さくらの歌を聞きながら", "東京の夜はとても静かです", "ありがとうございました", "青い空"}},
        {"EUC-KR", "CP949", {"사랑의 노래를 부르며", "서울의 밤은 조용합니다", "감사합니다 여러분", "푸른 하늘과 흰 구름"}},
        {"WINDOWS-1252", "WINDOWS-1252", {"Café de la Paix à Paris", "Über den Wolken müssen", "Señorita bonita mañana", "Ça ira"}},
    };
    for (const Row& row : rows) {
        // The fourth title doubles as the performer, and the three tracks start at minutes 0, 1
        // and 2, with each line ending in CR LF.
        std::string sheet = "REM GENRE Pop\r\nREM DATE 2001\r\nPERFORMER \"" + row.titles[3] + "\"\r\nFILE \"a.wav\" WAVE\r\n";
        for (std::size_t i = 0; i < 3; ++i)
            sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\r\n    TITLE \"" + row.titles[i] +
                     "\"\r\n    INDEX 01 0" + std::to_string(i) + ":00:00\r\n";
        const cue::SheetTextResult r = cue::ReadSheetText(Encoded(sheet, row.encoding));
        ASSERT_TRUE(r.Ok()) << row.encoding << ": " << r.Error();
        EXPECT_EQ(r->encoding, row.readAs) << row.encoding;
        EXPECT_TRUE(r->detected);
        // The decoded text must equal the UTF-8 sheet byte for byte, CR LF included, so naming the
        // encoding is not enough: every character has to decode back to what was written.
        EXPECT_EQ(r->utf8, sheet) << row.encoding;
    }
}

// Short sheets the detector names wrongly or not at all: the children's disc
// in GBK it takes for Windows-1252, GBK Japanese titles it takes for EUC-JP,
// a British sheet it takes for Windows-1250, and Central European and
// Cyrillic sheets that must keep their own encodings.
TEST(CueText, ShortSheetsAreReadInTheEncodingThatMakesSense)
{
    struct Row {
        const char* name;
        const char* encoding;  // written with
        const char* readAs;
        std::vector<std::string> texts;  // album, performer, then titles
    };
    const Row rows[] = {
        {"ChildrensDisc", "GBK", "GB18030", {"第24集", "儿歌", "音轨序号01", "音轨序号02", "音轨序号03"}},
        {"TwoTitles", "GBK", "GB18030", {"老歌", "歌手", "月亮", "小城故事"}},
        {"OneChineseTitle", "GBK", "GB18030", {"Live", "Band", "Intro", "你好", "End"}},
        {"JapaneseInGbk", "GBK", "GB18030", {"ベスト", "宇多田ヒカル", "ファーストラヴ", "オートマティック", "花束を君に"}},
        {"TraditionalInGbk", "GBK", "GB18030", {"經典老歌", "鄧麗君", "月亮代表我的心", "甜蜜蜜", "何日君再來"}},
        {"ShortBig5", "BIG5", "BIG5", {"經典老歌", "鄧麗君", "月亮代表我的心", "甜蜜蜜"}},
        {"ShortShiftJis", "SHIFT_JIS", "CP932", {"ベスト", "歌手", "さくら", "東京の夜"}},
        {"ShortKorean", "CP949", "CP949", {"베스트", "가수", "사랑", "서울의 밤"}},
        {"BritishApostrophes", "WINDOWS-1252", "WINDOWS-1252",
         {"Aqualung", "Jethro Tull", "Cross-Eyed Mary", "Wond’ring Aloud", "Locomotive Breath"}},
        {"FrenchAccents", "WINDOWS-1252", "WINDOWS-1252", {"Café", "Artiste", "À la claire fontaine", "Noël", "Déjà vu"}},
        {"Polish", "WINDOWS-1250", "WINDOWS-1250", {"Łódź", "Zespół", "Żółć", "Gęślą jaźń", "Źdźbło"}},
        {"Czech", "WINDOWS-1250", "WINDOWS-1250", {"Příliš žluťoučký kůň", "Čechomor", "Úpěl ďábelské ódy", "Řeka"}},
        {"Russian", "WINDOWS-1251", "WINDOWS-1251", {"Кино", "Группа крови", "Звезда по имени Солнце", "Кукушка"}},
    };
    for (const Row& row : rows) {
        // The album text is both the TITLE and the FILE's base name, so each sheet carries it
        // twice.
        std::string sheet = "PERFORMER \"" + row.texts[1] + "\"\r\nTITLE \"" + row.texts[0] + "\"\r\nFILE \"" +
                            row.texts[0] + ".wav\" WAVE\r\n";
        // Texts from the third on become tracks: the text at index i is track i − 1, starting at
        // minute i − 2, so a row of five texts gives tracks 01 to 03 at minutes 0, 1 and 2.
        for (std::size_t i = 2; i < row.texts.size(); ++i)
            sheet += "  TRACK 0" + std::to_string(i - 1) + " AUDIO\r\n    TITLE \"" + row.texts[i] +
                     "\"\r\n    INDEX 01 0" + std::to_string(i - 2) + ":00:00\r\n";
        const cue::SheetTextResult r = cue::ReadSheetText(Encoded(sheet, row.encoding));
        ASSERT_TRUE(r.Ok()) << row.name << ": " << r.Error();
        EXPECT_EQ(r->encoding, row.readAs) << row.name;
        EXPECT_TRUE(r->detected) << row.name;
        // Besides being named correctly, the reading must pass the plausibility check, so none of
        // these short sheets may be flagged doubtful.
        EXPECT_FALSE(r->doubtful) << row.name;
        EXPECT_EQ(r->utf8, sheet) << row.name;
    }
}

// What bytes read in the wrong encoding become, against what people write.
TEST(CueText, MisreadingsLookOddAndRealTitlesDoNot)
{
    struct Row {
        const char* text;        // UTF-8
        const char* writtenAs;   // the bytes of `text` in this encoding …
        const char* readAs;      // … read in this one (both empty: `text` itself)
        bool plausible;
    };
    // The first nine rows are text as people write it and must be judged plausible; the rest are
    // one encoding's bytes read in another, and must not be.
    const Row rows[] = {
        {"月亮代表我的心 甜蜜蜜 小城故事", "", "", true},
        {"迈克尔·杰克逊 ★ 第1集 《春天》", "", "", true},
        {"經典老歌 鄧麗君 何日君再來", "", "", true},
        {"さくらの歌 東京の夜 ファイト！", "", "", true},
        {"사랑의 노래 서울의 밤", "", "", true},
        {"Corações Partidos, Canção do Mar, São João", "", "", true},
        {"Größe, Ärzte, À la claire fontaine, £5 Note, Wond’ring Aloud", "", "", true},
        {"Łódź Żółć Gęślą jaźń Příliš žluťoučký kůň", "", "", true},
        {"Звезда по имени Солнце, Кукушка", "", "", true},
        {"月亮代表我的心 甜蜜蜜 小城故事", "GBK", "WINDOWS-1252", false},
        {"月亮代表我的心 甜蜜蜜 小城故事", "GBK", "WINDOWS-1251", false},
        {"张学友 吻别 每天爱你多一些 一路上有你", "GBK", "BIG5", false},
        {"經典老歌 鄧麗君 月亮代表我的心 甜蜜蜜", "BIG5", "GB18030", false},
        {"さくらの歌を聞きながら 東京の夜", "SHIFT_JIS", "GB18030", false},
        {"Łódź Zespół Gęślą jaźń", "WINDOWS-1250", "WINDOWS-1252", false},
        {"Łódź Zespół Gęślą jaźń", "WINDOWS-1250", "WINDOWS-1251", false},
        {"Café Noël Déjà vu Señor", "WINDOWS-1252", "WINDOWS-1251", false},
    };
    for (const Row& row : rows) {
        std::string text = row.text;
        // Rows that name an encoding are encoded in it and then read with the other encoding
        // forced, so `text` becomes what that misreading decodes to; the other rows are judged as
        // given.
        if (*row.writtenAs) {
            const cue::SheetTextResult r = cue::ReadSheetText(Encoded(row.text, row.writtenAs), row.readAs);
            // The forced reading itself must succeed, so each misreading here decodes without
            // error, and only the judge can refuse it.
            ASSERT_TRUE(r.Ok()) << row.text << " " << row.readAs << ": " << r.Error();
            text = r->utf8;
        }
        // JudgeReading reports how many characters it checked and how many it found odd; both are
        // printed when the verdict disagrees with the row.
        const cue::TextReading judged = cue::JudgeReading(text);
        EXPECT_EQ(cue::Plausible(judged), row.plausible)
            << text << " (" << row.readAs << "): " << judged.odd << " odd of " << judged.checked;
    }
    // Private-use code points are odd; C1 controls are no one's text.
    EXPECT_FALSE(cue::Plausible(cue::JudgeReading("歌\xEE\x80\x80歌")));
    // The bytes C2 81 are U+0081, a C1 control, which sets `impossible` rather than only counting
    // as odd.
    EXPECT_TRUE(cue::JudgeReading("abc\xC2\x81").impossible);
}

// The reader still settles on an encoding, so `detected` holds, but no candidate's reading looks
// like written text; the chosen encoding is printed if `doubtful` is not set.
TEST(CueText, SheetNoEncodingReadsPlausiblyIsMarkedDoubtful)
{
    // GBK's user-defined area three times: private use in GB18030, and
    // nothing anyone writes in the other candidates either.
    const cue::SheetTextResult r = cue::ReadSheetText(std::string("TITLE \"\xF8\xAA\xF8\xAA\xF8\xAA\"\n"));
    ASSERT_TRUE(r.Ok()) << r.Error();
    EXPECT_TRUE(r->detected);
    EXPECT_TRUE(r->doubtful) << r->encoding;
}

TEST(CueText, SheetNoEncodingReadsIsRefused)
{
    // Bytes no candidate decodes strictly: 0x81 is undefined in
    // Windows-1252 and 0x98 in Windows-1251, and the East Asian encodings
    // take no blank after 0x81.
    const cue::SheetTextResult r = cue::ReadSheetText(std::string("TITLE \"\x81 \x98\"\n"));
    // When no candidate decodes strictly, ReadSheetText fails instead of returning a best guess.
    EXPECT_FALSE(r.Ok());
    // Only a substring is matched, so the message may carry more detail around this phrase.
    EXPECT_NE(ErrorOf(r).find("cannot tell the sheet's text encoding"), std::string::npos) << ErrorOf(r);
}

TEST(CueText, InvalidUtf8IsNotTakenForUtf8)
{
    // Overlong, surrogate, cut short: each is another encoding's bytes.
    for (const std::string bytes : {"A\xC0\xAF", "A\xED\xA0\x80", "A\xE6\x98"}) {
        // Either outcome passes as long as the bytes are not reported as UTF-8: a failure, or a
        // reading in some other encoding.
        const cue::SheetTextResult r = cue::ReadSheetText(bytes);
        EXPECT_TRUE(!r.Ok() || r->encoding != "UTF-8") << bytes;
    }
}

TEST(CueNames, FitEveryFileSystem)
{
    // Characters that file systems forbid become their full-width forms, so a slash stays visible
    // as ／, while the tab becomes an underscore; ".mp3" is appended to every expanded name.
    EXPECT_EQ(split::ExpandName("{n} - {title}", {"07", "a/b\\c:d*e?f\"g<h>i|j\tk", "", ""}),
              "07 - a／b＼c：d＊e？f＂g＜h＞i｜j_k.mp3");
    // The fields are number, title, artist and album, in that order; a placeholder with no field,
    // like {x}, is left in the name as written.
    EXPECT_EQ(split::ExpandName("{n}. {artist} - {title} [{album}] {x}", {"1", "T", "A", "B"}), "1. A - T [B] {x}.mp3");
    // Reserved device names get an underscore appended, whether written in lower or mixed case and
    // even when followed by an extension, as "Com1.txt" shows.
    EXPECT_EQ(split::ExpandName("{title}", {"1", "nul", "", ""}), "nul_.mp3");
    EXPECT_EQ(split::ExpandName("{title}", {"1", "Com1.txt", "", ""}), "Com1.txt_.mp3");
    // Blanks and dots are trimmed from the ends, so "  x . . " keeps only "x", and a name made of
    // nothing but dots becomes "_".
    EXPECT_EQ(split::ExpandName("{title}", {"1", "  x . . ", "", ""}), "x.mp3");
    EXPECT_EQ(split::ExpandName("{title}", {"1", "...", "", ""}), "_.mp3");
    // 300 bytes of 'a' and of a 4-byte character: 251 bytes kept, and for the
    // 4-byte one 248 (whole characters only).
    const std::string name = split::ExpandName("{title}", {"1", std::string(300, 'a'), "", ""});
    // 251 bytes of stem plus ".mp3" make 255 bytes.
    EXPECT_EQ(name, std::string(251, 'a') + ".mp3");
    std::string emoji;
    for (int i = 0; i < 75; ++i)
        emoji += "\xF0\x9F\x8E\xB5";
    // Keeping 251 bytes would split the 63rd four-byte character, so the stem stops after 62
    // characters, at 248 bytes.
    EXPECT_EQ(split::ExpandName("{title}", {"1", emoji, "", ""}), emoji.substr(0, 248) + ".mp3");
}

// MakeNamesDistinct changes the vector in place and is given the extension so that the counter
// goes before it.
TEST(CueNames, TwinsAreToldApartWithinTheLimit)
{
    std::vector<std::string> names = {"a.mp3", "A.mp3", "a.mp3", "a (2).mp3", std::string(251, 'z') + ".mp3",
                                      std::string(251, 'z') + ".mp3"};
    split::MakeNamesDistinct(names, ".mp3");
    EXPECT_EQ(names[0], "a.mp3");
    // Names clash regardless of case: "A.mp3" meets "a.mp3" and takes " (2)", and the third copy
    // takes " (3)".
    EXPECT_EQ(names[1], "A (2).mp3");
    EXPECT_EQ(names[2], "a (3).mp3");
    // "a (2).mp3" now clashes with the "A (2).mp3" made above, so it gains a " (2)" of its own
    // rather than a higher counter.
    EXPECT_EQ(names[3], "a (2) (2).mp3");
    // 251 z's plus " (2).mp3" would be 259 bytes, so four z's are dropped and the name stays at
    // 255 bytes.
    EXPECT_EQ(names[5], std::string(247, 'z') + " (2).mp3");
    EXPECT_EQ(names[5].size(), 255u);
}

// The sheet mixes keyword cases, bare values with trailing blanks, an unquoted FILE name
// containing a space, several kinds of remark, PREGAP, POSTGAP and an INDEX 02, and all of them
// must parse.
TEST(CueSheet, ReadsWhatRippersWrite)
{
    const std::string text = "\xEF\xBB\xBFrem GENRE \"Rock & Roll\"\r\nREM DATE 1999\r\nREM REPLAYGAIN_ALBUM_GAIN -7.5 dB\r\n"
                             "CATALOG 0000000000000\r\nperformer Bare Artist Name  \r\nTitle \"Album\"\r\n"
                             "FILE Some File.wav WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    REM COMMENT track\r\n"
                             "    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n    INDEX 02 00:01:00\r\n"
                             "  TRACK 02 AUDIO\r\n    POSTGAP 00:01:00\r\n    INDEX 01 74:30:12\r\n";
    // The three BOM bytes are dropped first, matching ReadSheetText's output, which keeps the mark
    // out.
    const cue::SheetResult r = cue::ParseSheet(text.substr(3));
    ASSERT_TRUE(r.Ok()) << r.Error();
    EXPECT_EQ(r->genre, "Rock & Roll");
    EXPECT_EQ(r->date, "1999");
    // The bare value keeps its inner blanks but loses the two trailing ones.
    EXPECT_EQ(r->performer, "Bare Artist Name");
    EXPECT_EQ(r->title, "Album");
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files[0].name, "Some File.wav");
    ASSERT_EQ(r->tracks.size(), 2u);
    EXPECT_EQ(r->tracks[0].comment, "track");
    // startLine counts lines from 1: the first track's INDEX 01 sits on the twelfth line of the
    // sheet.
    EXPECT_EQ(r->tracks[0].startLine, 12);
    // start is in CD frames, so 74:30:12 is 4,470 × 75 + 12 = 335,262 frames; the POSTGAP before
    // it does not move it.
    EXPECT_EQ(r->tracks[1].start, (74u * 60 + 30) * 75 + 12);
}

// A quoted field runs to the last quote on its line: the quotes inside are
// the title's own.
TEST(CueSheet, QuotedFieldsRunToTheLastQuote)
{
    struct Row {
        const char* line;
        const char* title;
    };
    // Each title runs from its first quote to the line's last quote, so quotes in between stay; a
    // field that is never closed, or never opened, runs to the end of its line.
    const Row rows[] = {
        {"TITLE \"Blue Monday (12\" Version)\"", "Blue Monday (12\" Version)"},
        {"TITLE \"风：雨？\"<>|\"", "风：雨？\"<>|"},
        {"title\t\"\"Quoted\" twice\"  ", "\"Quoted\" twice"},
        {"TITLE \"\"", ""},
        {"TITLE \"Never closed", "Never closed"},
        {"TITLE Bare \"inch\" marks", "Bare \"inch\" marks"},
    };
    for (const Row& row : rows) {
        // The FILE name carries quotes of its own, so every row also checks that the same rule
        // reads it as a "b" c.wav.
        const std::string text = "FILE \"a \"b\" c.wav\" WAVE\nTRACK 01 AUDIO\n" + std::string(row.line) + "\nINDEX 01 00:00:00\n";
        const cue::SheetResult r = cue::ParseSheet(text);
        ASSERT_TRUE(r.Ok()) << row.line << ": " << r.Error();
        EXPECT_EQ(r->tracks[0].title, row.title) << row.line;
        EXPECT_EQ(r->files[0].name, "a \"b\" c.wav");
    }
}

// The sheet-level REM COMPOSER fills the album's songwriter, and REM DISCNUMBER 2/3 gives both the
// disc number and the disc count.
TEST(CueSheet, ReadsRemarksOfOtherTaggers)
{
    const cue::SheetResult r = cue::ParseSheet("REM COMPOSER \"Composer\"\nREM DISCNUMBER 2/3\nFILE a.wav WAVE\n"
                                               "TRACK 01 AUDIO\nREM COMPOSER Own\nINDEX 01 00:00:00\n"
                                               "TRACK 02 AUDIO\nSONGWRITER Writer\nREM COMPOSER Other\nINDEX 01 00:01:00\n");
    ASSERT_TRUE(r.Ok()) << r.Error();
    EXPECT_EQ(r->songwriter, "Composer");
    EXPECT_EQ(r->discNumber, 2);
    EXPECT_EQ(r->totalDiscs, 3);
    EXPECT_EQ(r->tracks[0].songwriter, "Own");
    // Track 2 has both a SONGWRITER and a later REM COMPOSER, and the SONGWRITER is kept; in track
    // 1 the remark alone supplies it.
    EXPECT_EQ(r->tracks[1].songwriter, "Writer");
}

// Data tracks hold no audio to split: each is skipped with one line, and
// where one begins inside a FILE the audio before it ends there.
TEST(CueSheet, DataTracksAreSkippedWithALineEach)
{
    struct Row {
        const char* name;
        std::string sheet;
        std::vector<int> audio;            // the audio tracks' numbers
        std::vector<std::string> skipped;  // each line's start
        std::vector<std::uint64_t> dataStarts;  // in the first FILE
    };
    // dataStarts are CD frames within the first FILE: 00:05:00 is 375, 00:04:00 is 300 and
    // 00:03:00 is 225; a data track with only an INDEX 00 is placed by that index, a leading data
    // track gives 0, and a data track in a FILE of its own leaves the list empty.
    const Row rows[] = {
        {"CdExtra",
         "FILE \"CD.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n"
         "TRACK 03 MODE1/2352\nTITLE \"Data\"\nINDEX 01 00:05:00\n",
         {1, 2}, {"line 6: track 3 is a data track (MODE1/2352), not audio; skipped"}, {375}},
        {"CdExtraPregapOnly",
         "FILE \"CD.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\ntrack 02 modex/2xxx\nindex 00 00:04:00\n",
         {1}, {"line 4: track 2 is a data track (modex/2xxx)"}, {300}},
        {"MixedModeDataFirst",
         "FILE \"Game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:02:00\n"
         "INDEX 01 00:04:00\nTRACK 03 AUDIO\nINDEX 01 00:06:00\n",
         {2, 3}, {"line 2: track 1 is a data track (MODE1/2352)"}, {0}},
        {"DataInAFileOfItsOwn",
         "FILE \"CD.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"Data.bin\" BINARY\nTRACK 02 MODE2/2352\n"
         "INDEX 01 00:00:00\n",
         {1}, {"line 5: track 2 is a data track (MODE2/2352)"}, {}},
        {"Karaoke",
         "FILE \"CD.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 CDG\nINDEX 01 00:03:00\n"
         "TRACK 03 AUDIO\nINDEX 01 00:05:00\n",
         {1, 3}, {"line 4: track 2 is a data track (CDG)"}, {225}},
        {"PregapFileOfItsOwn",
         "FILE \"00 - Hidden.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nFILE \"01.wav\" WAVE\nINDEX 01 00:00:00\n",
         {1}, {"line 1: FILE \"00 - Hidden.wav\" holds only a pregap, no track's INDEX 01; skipped"}, {}},
    };
    for (const Row& row : rows) {
        const cue::SheetResult r = cue::ParseSheet(row.sheet);
        ASSERT_TRUE(r.Ok()) << row.name << ": " << r.Error();
        std::vector<int> audio;
        for (const cue::SheetTrack& t : r->tracks)
            audio.push_back(t.number);
        EXPECT_EQ(audio, row.audio) << row.name;
        ASSERT_EQ(r->skipped.size(), row.skipped.size()) << row.name;
        for (std::size_t i = 0; i < row.skipped.size(); ++i)
            EXPECT_EQ(r->skipped[i].rfind(row.skipped[i], 0), 0u) << row.name << ": " << r->skipped[i];
        EXPECT_EQ(r->files[0].dataStarts, row.dataStarts) << row.name;
    }
}

TEST(CueSheet, SheetOfDataAloneIsRefused)
{
    // A video CD: nothing on it is audio.
    const cue::SheetResult r = cue::ParseSheet("FILE \"x.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                                               "  TRACK 02 MODE2/2352\r\n    INDEX 00 00:02:00\r\n    INDEX 01 00:04:00\r\n");
    EXPECT_FALSE(r.Ok());
    // The whole message is compared, including the track mode in parentheses.
    EXPECT_EQ(ErrorOf(r), "the sheet has no audio track, only data (MODE2/2352): nothing to split");
}

// Reads the named file from the ORVIKTA_CUE_SHEETS directory in binary mode, so the bytes reach
// the reader as stored, with line ends and any mark included.
std::string SheetFromElsewhere(const std::string& name)
{
    std::ifstream in(std::string(ORVIKTA_CUE_SHEETS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first sheet goes through ReadSheetText and then ParseSheet; the second is handed to
// ParseSheet as raw bytes.
TEST(CueSheet, ReadsRippersSheetsFromElsewhere)
{
    const cue::SheetTextResult bachText = cue::ReadSheetText(SheetFromElsewhere("eac-bach.cue"));
    ASSERT_TRUE(bachText.Ok()) << bachText.Error();
    const cue::SheetResult bach = cue::ParseSheet(bachText->utf8);
    ASSERT_TRUE(bach.Ok()) << bach.Error();
    EXPECT_EQ(bach->genre, "Classical");
    EXPECT_EQ(bach->date, "1988");
    EXPECT_EQ(bach->comment, "ExactAudioCopy v1.0b3");
    EXPECT_EQ(bach->title, "Johann Sebastian Bach: Organ Concertos BWV 592-596");
    ASSERT_EQ(bach->tracks.size(), 15u);
    // 33 frames is 00:00:33, just under half a second.
    EXPECT_EQ(bach->tracks[0].start, 33u);
    // The fifteenth track starts at 52:01:28, which is 3,121 × 75 + 28 = 234,103 frames.
    EXPECT_EQ(bach->tracks[14].start, (52u * 60 + 1) * 75 + 28);
    EXPECT_EQ(bach->tracks[14].number, 15);
    EXPECT_TRUE(bach->skipped.empty());

    const cue::SheetResult doe = cue::ParseSheet(SheetFromElsewhere("catalog-cdtext-remarks.cue"));
    ASSERT_TRUE(doe.Ok()) << doe.Error();
    EXPECT_EQ(doe->title, "John Doe: CD 2");
    EXPECT_EQ(doe->performer, "John Doe");
    EXPECT_EQ(doe->comment, "Another Comment");
    ASSERT_EQ(doe->files.size(), 1u);
    EXPECT_EQ(doe->files[0].name, "john_doe_album.wav");
    ASSERT_EQ(doe->tracks.size(), 2u);
    EXPECT_EQ(doe->tracks[0].performer, "Jacob Doe");
    // 150 frames is 00:02:00, two seconds.
    EXPECT_EQ(doe->tracks[0].start, 150u);
    // 05:34:22 is 334 × 75 + 22 = 25,072 frames.
    EXPECT_EQ(doe->tracks[1].start, (5u * 60 + 34) * 75 + 22);
}

}  // namespace
