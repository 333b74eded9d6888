// A save killed at any moment leaves at the output path either nothing or
// the whole cut: never a partial file that looks like a finished one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The moments of a save at which it is killed, each seen from outside.
enum class Moment { Started, CopyingSource, SourceCopied, OutputStarted, OutputHalfWritten };

const char* MomentName(Moment m)
{
    switch (m) {
    case Moment::Started: return "Started";
    case Moment::CopyingSource: return "CopyingSource";
    case Moment::SourceCopied: return "SourceCopied";
    case Moment::OutputStarted: return "OutputStarted";
    case Moment::OutputHalfWritten: return "OutputHalfWritten";
    }
    return "?";
}

bool SameContent(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

std::uint64_t LargestFileIn(const std::string& folder)
{
    std::uint64_t largest = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            largest = std::max(largest, static_cast<std::uint64_t>(st.st_size));
    }
    return largest;
}

// The size of what `pid` is writing into `folder`: a named file there, or
// an unnamed one it holds open (shown as "folder/#inode (deleted)").
std::uint64_t OutputInProgress(pid_t pid, const std::string& folder)
{
    std::uint64_t size = LargestFileIn(folder);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (ec || target.rfind(folder + "/", 0) != 0)
            continue;
        struct stat st;
        if (::stat(e.path().c_str(), &st) == 0)
            size = std::max(size, static_cast<std::uint64_t>(st.st_size));
    }
    return size;
}

class CutKillTest : public ::testing::TestWithParam<Moment> {
protected:
    // An 80 MB source (a 10-second song without an encoder header, over and
    // over: the length comes from a scan) and its complete cut, made once.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ToneParams tone;
        tone.durationMs = 10000;
        MakeToneMp3(*s_dir / "piece.mp3", tone, {"-b", "320", "-t"});
        const auto piece = ReadBytes(*s_dir / "piece.mp3");
        std::ofstream big(*s_dir / "big.mp3", std::ios::binary);
        for (int i = 0; i < 200; ++i)
            big.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        big.close();
        std::string out, err;
        ASSERT_EQ(RunCommand("TMPDIR=" + ShellQuote(s_dir->path()) + " " + ShellQuote(ORVIKTA_CUT) + " " +
                                 ShellQuote(*s_dir / "big.mp3") + " 10 1990 " + ShellQuote(*s_dir / "whole.mp3"),
                             &out, &err),
                  0)
            << err;
        s_cutBytes = fs::file_size(*s_dir / "whole.mp3");
        s_sourceBytes = fs::file_size(*s_dir / "big.mp3");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    bool Reached(Moment m, pid_t pid) const
    {
        switch (m) {
        case Moment::Started: return true;
        case Moment::CopyingSource: return LargestFileIn(m_tmp) > 0;
        case Moment::SourceCopied: return LargestFileIn(m_tmp) == s_sourceBytes;
        case Moment::OutputStarted: return OutputInProgress(pid, m_outDir) > 0;
        case Moment::OutputHalfWritten: return OutputInProgress(pid, m_outDir) >= s_cutBytes / 2;
        }
        return false;
    }

    static TempDir* s_dir;
    static std::uint64_t s_cutBytes, s_sourceBytes;
    TempDir m_case;
    std::string m_tmp = m_case / "tmp";
    std::string m_outDir = m_case / "out";
};
TempDir* CutKillTest::s_dir = nullptr;
std::uint64_t CutKillTest::s_cutBytes = 0;
std::uint64_t CutKillTest::s_sourceBytes = 0;

TEST_P(CutKillTest, TheOutputPathHoldsNothingOrTheWholeCut)
{
    fs::create_directory(m_tmp);
    fs::create_directory(m_outDir);
    const std::string out = m_outDir + "/cut.mp3";
    const std::string input = *s_dir / "big.mp3";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(ORVIKTA_CUT, ORVIKTA_CUT, input.c_str(), "10", "1990", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool killed = false;
    int status = 0;
    for (;;) {
        if (Reached(GetParam(), pid)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (done == pid)
            break;
        ASSERT_EQ(done, 0) << std::strerror(errno);
        ::sched_yield();
    }
    RecordProperty("killed", killed ? "yes" : "no, it finished first");
    // A save that finished before the moment came still has to be whole.
    if (!killed || !WIFSIGNALED(status)) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save failed on its own";
    }

    if (fs::exists(fs::symlink_status(out))) {
        EXPECT_EQ(fs::file_size(out), s_cutBytes) << "a partial file at the output path";
        EXPECT_TRUE(SameContent(out, *s_dir / "whole.mp3"));
    }
    for (const auto& e : fs::directory_iterator(m_outDir))
        EXPECT_EQ(e.path().string(), out) << "left behind in the output folder";
}

INSTANTIATE_TEST_SUITE_P(Moments, CutKillTest,
                         ::testing::Values(Moment::Started, Moment::CopyingSource, Moment::SourceCopied,
                                           Moment::OutputStarted, Moment::OutputHalfWritten),
                         [](const auto& param) { return std::string(MomentName(param.param)); });

}  // namespace
