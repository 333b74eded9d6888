// In-place gain changes against a full disk and an owner who cannot be kept:
// refused, with the file as it was and nothing left beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "PrivateTmpfs.h"
#include "TestSupport.h"
#include "Unprivileged.h"

namespace fs = std::filesystem;

namespace {

std::string Song(const TempDir& dir)
{
    ToneParams tone;
    tone.durationMs = 20000;
    tone.amplitude = 0.2;
    return MakeToneMp3(dir / "song.mp3", tone, {"-b", "192"});
}

int RunGain(const std::string& prefix, const std::string& cutter, const std::string& file, std::string* err)
{
    return RunCommand(prefix + ShellQuote(cutter) + " --gain 3 --in-place " + ShellQuote(file), nullptr, err);
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(GainInPlaceFaults, AFullDiskLeavesTheFileAsItWas)
{
    TempDir dir;
    const std::string song = Song(dir);
    const auto before = ReadBytes(song);
    // Room for the song and half of it again: its new version cannot be written whole.
    PrivateTmpfs disk(dir / "disk", "size=" + std::to_string(before.size() * 3 / 2 + 4096));
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    const std::string file = disk.path() + "/song.mp3";
    WriteBytes(file, before);
    std::string err;
    EXPECT_EQ(RunGain("", ORVIKTA_CUT, file, &err), 1);
    EXPECT_NE(err.find("no space left"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(Names(disk.path()), std::vector<std::string>{"song.mp3"});
}

// Anyone may write the file, but only its owner's program keeps it theirs:
// a new version made by someone else would change hands.
TEST(GainInPlaceFaults, AnOwnerThatCannotBeKeptIsNotChanged)
{
    if (!CanSwitchUser())
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    const std::string song = Song(dir);
    const std::string shared = dir / "shared";
    fs::create_directory(shared);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(shared.c_str(), 0777);
    const std::string file = shared + "/song.mp3";
    fs::copy_file(song, file);
    ::chmod(file.c_str(), 0666);
    const std::string cutter = CopyForAnyUser(ORVIKTA_CUT, dir.path());
    std::string err;
    EXPECT_EQ(RunGain(AsUserPrefix(kNobody), cutter, file, &err), 1);
    EXPECT_NE(err.find("owner cannot be kept"), std::string::npos) << err;
    EXPECT_EQ(ReadBytes(file), ReadBytes(song));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(Names(shared), std::vector<std::string>{"song.mp3"});
}

}  // namespace
