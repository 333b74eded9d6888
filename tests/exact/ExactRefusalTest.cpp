// What `orvikta-cut --exact` refuses: each cause once, with a one-line message,
// exit 1 (a time it cannot read may also be a usage error, exit 2), the
// source unchanged, an existing output untouched and nothing left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <set>
#include <sys/stat.h>

#include "ExactSupport.h"
#include "TestSupport.h"
#include "Unprivileged.h"

namespace fs = std::filesystem;

namespace {

enum class Output { Fresh, Exists, UnwritableFolder };

struct Refusal {
    const char* name;
    const char* input;  // a file in the fixture folder
    const char* start;
    const char* end;
    Output output = Output::Fresh;
    bool syntax = false;
};
void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class ExactRefusalTest : public ::testing::TestWithParam<Refusal> {
protected:
    TempDir m_dir;
};

TEST_P(ExactRefusalTest, RefusesAndLeavesEverythingAsItWas)
{
    const Refusal& row = GetParam();
    std::string input = FixtureDir() + "/" + row.input;
    std::string cutter = ORVIKTA_CUT;
    std::string folder = m_dir.path();
    std::string prefix;
    if (row.output == Output::UnwritableFolder) {
        // Root writes anywhere: the refusal is only real for an ordinary user.
        if (!CanSwitchUser())
            GTEST_SKIP() << "needs root to run the cutter as another user";
        ::chmod(m_dir.path().c_str(), 0755);
        folder = m_dir / "locked";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        prefix = AsUserPrefix(kNobody);
        // The build tree may be closed to that user: the song and the cutter
        // go where it can reach them.
        input = CopyForAnyUser(input, m_dir.path());
        cutter = CopyForAnyUser(cutter, m_dir.path());
        // Otherwise the refusal would be about the source, not the folder.
        ASSERT_EQ(RunCommand(prefix + "test -r " + ShellQuote(input)), 0) << "the user cannot read " << input;
    }
    const std::string out = folder + "/cut.mp3";
    if (row.output == Output::Exists)
        WriteBytes(out, std::string("the user's own file"));
    const bool inputExists = fs::exists(input);
    const auto before = inputExists ? ReadBytes(input) : std::vector<unsigned char>{};

    std::string stdoutText, stderrText;
    const std::string cmd = prefix + "timeout 60 " + ShellQuote(cutter) + " --exact " + ShellQuote(input) + " " +
                            ShellQuote(row.start) + " " + ShellQuote(row.end) + " " + ShellQuote(out);
    const int status = RunCommand(cmd, &stdoutText, &stderrText);
    if (row.syntax) {
        EXPECT_TRUE(status == 1 || status == 2) << "exit " << status << "\n" << stderrText;
    } else {
        EXPECT_EQ(status, 1) << stderrText;
    }
    EXPECT_TRUE(stdoutText.empty()) << stdoutText;
    if (!row.syntax || status == 1) {
        // One line that says why (a usage error may print the usage instead).
        EXPECT_FALSE(stderrText.empty());
        EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
    }

    if (inputExists) {
        EXPECT_EQ(ReadBytes(input), before) << "the source changed";
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    if (row.output == Output::Exists) {
        EXPECT_EQ(left, std::set<std::string>{"cut.mp3"});
        const auto kept = ReadBytes(out);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's own file") << "an existing file was replaced";
    } else {
        EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();
    }
}

// `cbr128.mp3` is exactly 6.000 s long.
const Refusal kRefusals[] = {
    {"StartEqualsEnd", "cbr128.mp3", "3.000", "0:03"},
    {"StartAfterEnd", "cbr128.mp3", "4", "3.5"},
    {"ShorterThan100ms", "cbr128.mp3", "1.000", "1.099"},
    {"EndPastTheEnd", "cbr128.mp3", "5", "6.001"},
    {"MissingInput", "absent.mp3", "1", "2"},
    {"NotAnMp3", "notmp3.wav", "1", "2"},
    {"LayerII", "layer2.mp3", "1", "2"},
    {"FormatChangesMidStream", "switch.mp3", "5", "7"},  // the change at 6 s lies inside the cut
    {"OutputExists", "cbr128.mp3", "1", "2", Output::Exists},
    {"OutputFolderNotWritable", "cbr128.mp3", "1", "2", Output::UnwritableFolder},
    {"SyntaxWord", "cbr128.mp3", "abc", "2", Output::Fresh, true},
    {"SyntaxEmpty", "cbr128.mp3", "", "2", Output::Fresh, true},
    {"SyntaxNegative", "cbr128.mp3", "-1", "2", Output::Fresh, true},
    {"SyntaxTwoDots", "cbr128.mp3", "1.2.3", "2", Output::Fresh, true},
    {"SyntaxExponent", "cbr128.mp3", "1e0", "2", Output::Fresh, true},
    {"SyntaxHex", "cbr128.mp3", "0x1", "2", Output::Fresh, true},
    {"SyntaxComma", "cbr128.mp3", "1,5", "2", Output::Fresh, true},
    {"SyntaxSecondsOver59", "cbr128.mp3", "0:75", "0:80", Output::Fresh, true},
    {"SyntaxMinutesOver59", "cbr128.mp3", "0:60:00", "1:00:01", Output::Fresh, true},
    {"SyntaxFourFields", "cbr128.mp3", "0:0:0:1", "2", Output::Fresh, true},
    {"SyntaxInEnd", "cbr128.mp3", "1", "2..5", Output::Fresh, true},
};

INSTANTIATE_TEST_SUITE_P(Causes, ExactRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
