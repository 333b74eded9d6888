// The helpers behind the window's texts and the files handed to it from
// outside: contrast, fitting one line into its box, eliding the file caption,
// the command line, dropped URI lists and names that are not UTF-8.
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ui/CommandLine.h"
#include "ui/DialogServices.h"
#include "ui/FileArguments.h"
#include "ui/Legibility.h"

using namespace ui;

namespace {

// Encodes text as GBK bytes so the tests can build names and messages that are not valid UTF-8,
// the kind a file system or an old disc may hand the program.
std::string Gbk(const QString& text)
{
    QStringEncoder gbk("GBK");
    const QByteArray bytes = gbk(text);
    // The string is built from pointer and size rather than as a C string, so every encoded byte
    // is copied and the length is exact.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The two ends of the ratio's range: 21 for black on white, and 1 for any colour on itself.
TEST(ContrastTest, KnownRatios)
{
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    // The toolkit's disabled greys the window had: far below 4.5.
    EXPECT_NEAR(ContrastRatio(QColor(204, 204, 204), QColor(239, 239, 239)), 1.40, 0.01);
    // A second pair of disabled greys, just as unreadable, pins down the ratio's middle range.
    EXPECT_NEAR(ContrastRatio(QColor(196, 196, 196), QColor(239, 239, 239)), 1.52, 0.01);
}

TEST(ContrastTest, DisabledTextBecomesReadableOnLightAndDarkThemes)
{
    // Each theme gives enabled text, the disabled window and base backgrounds, and the disabled
    // text colour that the adjustment starts from.
    const struct {
        const char* name;
        QColor text, window, base, disabledText;
    } themes[] = {
        {"light", Qt::black, QColor(239, 239, 239), QColor(239, 239, 239), QColor(190, 190, 190)},
        {"light, white boxes", Qt::black, QColor(239, 239, 239), Qt::white, QColor(204, 204, 204)},
        {"dark", QColor(240, 240, 240), QColor(53, 53, 53), QColor(42, 42, 42), QColor(110, 110, 110)},
        {"already readable", Qt::black, Qt::white, Qt::white, QColor(80, 80, 80)},
    };
    // Labels are judged against the Window colour and edits against the Base colour, since that is
    // where each is drawn; the "light, white boxes" theme makes the two backgrounds differ.
    for (const auto& t : themes) {
        SCOPED_TRACE(t.name);
        QPalette p;
        p.setColor(QPalette::Active, QPalette::WindowText, t.text);
        p.setColor(QPalette::Active, QPalette::Text, t.text);
        p.setColor(QPalette::Disabled, QPalette::Window, t.window);
        p.setColor(QPalette::Disabled, QPalette::Base, t.base);
        p.setColor(QPalette::Disabled, QPalette::WindowText, t.disabledText);
        p.setColor(QPalette::Disabled, QPalette::Text, t.disabledText);
        const QPalette r = WithReadableDisabledText(p);
        const QColor label = r.color(QPalette::Disabled, QPalette::WindowText);
        const QColor edit = r.color(QPalette::Disabled, QPalette::Text);
        EXPECT_GE(ContrastRatio(label, t.window), kMinTextContrast);
        EXPECT_GE(ContrastRatio(edit, t.base), kMinTextContrast);
        // Still told apart from enabled text, unless it was readable already.
        EXPECT_LT(ContrastRatio(label, t.window), ContrastRatio(t.text, t.window) - 1);
        // A theme whose disabled colour already meets the minimum must get its label colour back
        // unchanged, not merely a readable one.
        if (ContrastRatio(t.disabledText, t.window) >= kMinTextContrast) {
            EXPECT_EQ(label, t.disabledText);
        }
    }
}

TEST(FitLineTest, ShrinksThenDropsThePrefixButNeverCutsAGlyph)
{
    QFont font;
    font.setPixelSize(12);
    const QString prefix = QStringLiteral("状态：");
    const QString full = prefix + "播放[1147416/1237715]";
    // The width the full text needs at 12 px is the yardstick for each width tried below.
    const int natural = QFontMetrics(font).horizontalAdvance(full);
    // For a 12 px font the test expects 10 px as the smallest size the fitting may shrink to.
    const int minPx = MinReadablePixelSize(12);
    EXPECT_EQ(minPx, 10);

    // Room enough: nothing changes.
    FittedLine fit = FitLine(full, font, natural, minPx, prefix);
    EXPECT_EQ(fit.text, full);
    EXPECT_EQ(QFontInfo(fit.font).pixelSize(), 12);

    // A little short: a smaller size, the whole text.
    fit = FitLine(full, font, natural - 10, minPx, prefix);
    EXPECT_EQ(fit.text, full);
    EXPECT_LT(QFontInfo(fit.font).pixelSize(), 12);
    EXPECT_GE(QFontInfo(fit.font).pixelSize(), minPx);
    EXPECT_LE(QFontMetrics(fit.font).horizontalAdvance(fit.text), natural - 10);

    // Too short for the smallest size: the prefix goes, the digits stay.
    const int withoutPrefix = QFontMetrics(font).horizontalAdvance(full.mid(prefix.size()));
    fit = FitLine(full, font, withoutPrefix, minPx, prefix);
    EXPECT_EQ(fit.text, full.mid(prefix.size()));

    // Hopeless: elided, still within the width.
    fit = FitLine(full, font, 40, minPx, prefix);
    EXPECT_TRUE(fit.text.contains(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(fit.font).horizontalAdvance(fit.text), 40);
}

TEST(FileCaptionTest, ElidesTheNameInTheMiddleKeepingBothEnds)
{
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    // The fixed head of the caption; the file name sits between its '[' and the closing ']'.
    const QString head = QStringLiteral("打开MP3文件--->[");
    const struct {
        QString name;
        int width;
        bool elided;
    } cases[] = {
        {"短_名字.mp3", 400, false},
        {"很长的文件名_有下划线_从旧光盘复制_第二部分_最终版本_无损转码.mp3", 300, true},
        {"a_b_c_d_e_f_g_h_i_j_k_l_m_n_o_p_q_r_s_t_u_v_w_x_y_z_0_1_2_3_4_5_6_7_8_9.mp3", 250, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString caption = head + c.name + "]";
        // The short name fits in 400 px and must come back without an ellipsis; both long names
        // must be cut somewhere in the middle.
        const QString shown = ElideFileCaption(caption, fm, c.width);
        EXPECT_LE(fm.horizontalAdvance(shown), c.width);
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.elided);
        // The head and the first two characters of the name survive, so the start of the name
        // stays recognisable.
        EXPECT_TRUE(shown.startsWith(head + c.name.left(2))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(".mp3]")) << shown.toStdString();
        // Underscores must stay visible in the shown caption, whether it was elided or not.
        EXPECT_TRUE(shown.contains('_'));
    }
}

TEST(FileArgumentTest, FirstArgumentMadeAbsoluteAsRawBytes)
{
    // The working directory is read so that the relative case can be expected as an absolute path.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string gbkName = Gbk(QStringLiteral("夏日之歌.mp3"));
    // Cases: no argument or an empty one gives nothing; ".." is resolved; only the first argument
    // counts; a relative name is joined to the working directory; GBK bytes pass through
    // unchanged.
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> expected;
    } cases[] = {
        {{"orvikta"}, std::nullopt},
        {{"orvikta", ""}, std::nullopt},
        {{"orvikta", "/music/a.mp3"}, "/music/a.mp3"},
        {{"orvikta", "/music/x/../a.mp3", "/other.mp3"}, "/music/a.mp3"},
        {{"orvikta", "a.mp3"}, std::string(cwd) + "/a.mp3"},
        {{"orvikta", "/music/" + gbkName}, "/music/" + gbkName},
    };
    for (const auto& c : cases) {
        // A real argv ends with a null pointer, so one is appended after the pointers into each
        // case's strings.
        std::vector<char*> argv;
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(FileArgument(static_cast<int>(c.args.size()), argv.data()), c.expected)
            << (c.args.size() > 1 ? c.args[1] : "(none)");
    }
}

// The command line before the toolkit sees it: the program's own options,
// refusals, "--" and the file it protects; what is left goes to the toolkit,
// and the file opened is the first argument it leaves, else the protected one.
TEST(CommandLineTest, OwnOptionsRefusalsAndTheFileAfterTheSeparator)
{
    using Action = CommandLine::Action;
    // Cases: "--version" wins even after a file; the first of "--version" and "--help" wins; any
    // unknown long option, the toolkit's own "--platform", or "--help=x" refuses; a single-dash
    // option passes to the toolkit; after "--" nothing is parsed and the first argument is
    // protected.
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string refused;
        std::vector<std::string> toolkit;  // after argv[0]
        std::optional<std::string> file;
    } cases[] = {
        {{}, Action::Run, "", {}, std::nullopt},
        {{"--help"}, Action::Help, "", {}, std::nullopt},
        {{"--version"}, Action::Version, "", {}, std::nullopt},
        {{"/m/a.mp3", "--version"}, Action::Version, "", {"/m/a.mp3"}, "/m/a.mp3"},
        {{"--version", "--help"}, Action::Version, "", {}, std::nullopt},
        {{"--help", "--verbose"}, Action::Refuse, "--verbose", {}, std::nullopt},
        {{"--platform", "xcb"}, Action::Refuse, "--platform", {}, std::nullopt},
        {{"--help=x"}, Action::Refuse, "--help=x", {}, std::nullopt},
        {{"/m/a.mp3", "-reverse"}, Action::Run, "", {"/m/a.mp3", "-reverse"}, "/m/a.mp3"},
        {{"--", "-name.mp3"}, Action::Run, "", {}, "-name.mp3"},
        {{"--", "--help"}, Action::Run, "", {}, "--help"},
        {{"--", "/m/a.mp3", "--bogus"}, Action::Run, "", {}, "/m/a.mp3"},
        {{"/m/a.mp3", "--", "/m/b.mp3"}, Action::Run, "", {"/m/a.mp3"}, "/m/a.mp3"},
        {{"--"}, Action::Run, "", {}, std::nullopt},
    };
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += " " + a;
        SCOPED_TRACE("orvikta" + shown);
        // The case's strings are copied so that data() yields the writable char pointers an argv
        // needs.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "orvikta");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const CommandLine line = ParseCommandLine(static_cast<int>(args.size()), argv.data());
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.refused, c.refused);
        // Only a run goes on to the toolkit and the file, so the other actions are checked no
        // further.
        if (c.action != Action::Run)
            continue;
        std::vector<std::string> toolkit(line.toolkitArgs.begin(), line.toolkitArgs.end());
        // The program name must stay first in what the toolkit receives.
        ASSERT_FALSE(toolkit.empty());
        EXPECT_EQ(toolkit.front(), "orvikta");
        EXPECT_EQ(std::vector<std::string>(toolkit.begin() + 1, toolkit.end()), c.toolkit);
        // The file is taken from the toolkit's leftover arguments, falling back to the one "--"
        // protected; "/m/a.mp3" before "--" beats "/m/b.mp3" after it.
        std::optional<std::string> file = FileArgument(static_cast<int>(line.toolkitArgs.size()),
                                                       const_cast<char**>(line.toolkitArgs.data()), line.afterSeparator);
        std::optional<std::string> expected = c.file;
        // Relative names are expected absolute, e.g. "-name.mp3" becomes the working directory
        // plus "/-name.mp3".
        if (expected && expected->front() != '/')
            expected = std::string(cwd) + "/" + *expected;
        EXPECT_EQ(file, expected);
    }
}

TEST(FileSizeTextTest, BytesThenOneUnitSystemOf1024)
{
    // Below 1024 bytes the whole count is shown; above, one decimal in the largest unit that keeps
    // the number under 1024, e.g. 3000 / 1024 = 2.93 gives "2.9 KB" and 1048524 / 1024 = 1023.95
    // gives "1023.9 KB"; TB is the largest unit, so 5000 TB stays in TB.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {972, "972 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {2560, "2.5 KB"},
        {3000, "2.9 KB"},
        {1048524, "1023.9 KB"},
        {1048575, "1.0 MB"},  // 1023.999 KB would read 1024.0 KB
        {5LL << 20, "5.0 MB"},
        {(7LL << 30) + (1LL << 29), "7.5 GB"},
        {3LL << 40, "3.0 TB"},
        {5000LL << 40, "5000.0 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSizeText(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(UriListTest, LocalFilesKeepTheirRawBytes)
{
    const std::string gbk = Gbk(QStringLiteral("夏日.mp3"));
    // The GBK bytes are percent-encoded with '/' left alone, so the URI carries bytes that are not
    // UTF-8 once decoded.
    QByteArray encodedGbk = QByteArray(gbk.data(), static_cast<qsizetype>(gbk.size())).toPercentEncoding("/");
    // Cases: comment lines are skipped; CRLF and bare LF both end a line; "localhost" and the
    // one-slash form are local; other hosts and schemes are dropped; query and fragment are cut
    // off; an encoded zero byte rejects the entry.
    const struct {
        QByteArray list;
        std::vector<std::string> files;
    } cases[] = {
        {"file:///music/a%20b.mp3\r\n", {"/music/a b.mp3"}},
        {"# comment\r\nfile:///music/" + encodedGbk + "\r\nfile:///x.mp3", {"/music/" + gbk, "/x.mp3"}},
        {"file://localhost/a.mp3\nfile:/b.mp3\n", {"/a.mp3", "/b.mp3"}},
        {"file://otherhost/a.mp3\r\nhttp://example.com/a.mp3\r\nsmb://x/y.mp3\r\n", {}},
        {"file:///a.mp3?x=1\r\nfile:///%E5%A4%8F.mp3#frag", {"/a.mp3", "/夏.mp3"}},
        {"file:///a%00b.mp3", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalFilesFromUriList(c.list), c.files) << c.list.toStdString();
}

TEST(DisplayTextTest, Utf8AsItIsAndOtherStretchesAsGbk)
{
    // Valid UTF-8 is shown as it is; stretches that are not UTF-8 are read as GBK, even in the
    // middle of UTF-8 text, and line breaks survive.
    const struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"", ""},
        {"状态：播放[12/34]", "状态：播放[12/34]"},
        {"/music/" + Gbk("夏日之歌.mp3"), "/music/夏日之歌.mp3"},
        {"打开MP3文件--->[" + Gbk("夏日_之歌.mp3") + "]", "打开MP3文件--->[夏日_之歌.mp3]"},
        {"打开文件\r\n/tmp/" + Gbk("歌") + "\r\n失败", "打开文件\r\n/tmp/歌\r\n失败"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayText(c.bytes), c.shown) << c.shown.toStdString();
}

TEST(IsMp3FileTest, ExistingRegularFilesNamedMp3)
{
    // A matching name alone is not enough: the test builds a directory named d.mp3 beside real
    // files to show that only existing regular files count.
    TempDir dir;
    WriteBytes(dir / "a.mp3", std::string("x"));
    WriteBytes(dir / "B.MP3", std::string("x"));
    WriteBytes(dir / "c.wav", std::string("x"));
    ASSERT_EQ(::mkdir((dir / "d.mp3").c_str(), 0700), 0);
    EXPECT_TRUE(IsMp3File(dir / "a.mp3"));
    // The extension check ignores case.
    EXPECT_TRUE(IsMp3File(dir / "B.MP3"));
    EXPECT_FALSE(IsMp3File(dir / "c.wav"));
    EXPECT_FALSE(IsMp3File(dir / "d.mp3"));
    EXPECT_FALSE(IsMp3File(dir / "missing.mp3"));
    // A name shorter than the extension, with no such file, is rejected too.
    EXPECT_FALSE(IsMp3File(".mp"));
}

}  // namespace
