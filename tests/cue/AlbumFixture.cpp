#include "AlbumFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <iconv.h>
#include <map>
#include <memory>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Bump when an album changes, so that an old cached one is not reused.
constexpr const char* kAlbumVersion = "albums-v1";

void WriteSamples(const std::string& path, const Pcm& pcm)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.samples.data());
    WriteBytes(path, std::vector<unsigned char>(bytes, bytes + pcm.samples.size() * 2));
}

Pcm ReadSamples(const std::string& path, int rate)
{
    const auto bytes = ReadBytes(path);
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = 2;
    pcm.samples.resize(bytes.size() / 2);
    std::memcpy(pcm.samples.data(), bytes.data(), pcm.samples.size() * 2);
    return pcm;
}

// Encodes the album and its two decodes into `stem`.mp3 / .ffmpeg / .mpg123.
void MakeAlbum(const std::string& stem, int rate, std::uint32_t ms)
{
    const std::string wav = stem + ".wav";
    WriteWav(wav, FixturePcm(rate, 2, ms), rate, 2);
    const std::string kHz = rate % 1000 ? std::to_string(rate / 1000) + "." + std::to_string(rate % 1000 / 10)
                                        : std::to_string(rate / 1000);
    EncodeMp3(wav, stem + ".mp3",
              {"-V", "2", "--resample", kHz, "--id3v2-only", "--tt", "Whole album", "--ta", "Source artist", "--tl",
               "Source album", "--tv", "TPUB=Carried label"});
    fs::remove(wav);
    const auto ffmpeg = DecodeWithFfmpeg(stem + ".mp3");
    const auto mpg123 = DecodeWithMpg123(stem + ".mp3");
    if (!ffmpeg || !mpg123)
        throw std::runtime_error("cannot decode the album " + stem + ".mp3");
    WriteSamples(stem + ".ffmpeg", *ffmpeg);
    WriteSamples(stem + ".mpg123", *mpg123);
    WriteBytes(stem + ".complete", std::string(kAlbumVersion));
}

}  // namespace

const AlbumSource& Album(const std::string& name, int rate, std::uint32_t ms)
{
    static std::map<std::string, AlbumSource> made;
    if (const auto it = made.find(name); it != made.end())
        return it->second;
    // Made once per build folder (under a lock: test processes run side by side).
    const std::string folder = std::string(ORVIKTA_ALBUM_FIXTURES) + "/" + kAlbumVersion;
    fs::create_directories(folder);
    const std::string stem = folder + "/" + name + "-" + std::to_string(rate) + "-" + std::to_string(ms);
    const int lock = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + folder);
    if (!fs::exists(stem + ".complete"))
        MakeAlbum(stem, rate, ms);
    ::close(lock);
    AlbumSource album;
    album.path = stem + ".mp3";
    album.rate = rate;
    album.ffmpeg = ReadSamples(stem + ".ffmpeg", rate);
    album.mpg123 = ReadSamples(stem + ".mpg123", rate);
    return made.emplace(name, std::move(album)).first->second;
}

std::string Encoded(const std::string& utf8, const std::string& encoding, bool bom)
{
    const iconv_t cd = ::iconv_open(encoding.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot write " + encoding);
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &to, &toLeft);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("the text has no form in " + encoding);
    out.resize(out.size() - toLeft);
    if (bom)
        out.insert(0, encoding == "UTF-8" ? "\xEF\xBB\xBF" : encoding == "UTF-16LE" ? "\xFF\xFE" : "\xFE\xFF");
    return out;
}

std::uint64_t CdSample(const std::string& time, int rate)
{
    const std::uint64_t mm = std::stoull(time.substr(0, time.find(':')));
    const std::uint64_t ss = std::stoull(time.substr(time.find(':') + 1, 2));
    const std::uint64_t ff = std::stoull(time.substr(time.rfind(':') + 1));
    const auto r = static_cast<std::uint64_t>(rate);
    // frames × rate ÷ 75, rounded half up.
    return (mm * 60 + ss) * r + (ff * r * 2 + 75) / 150;
}

RunOutput RunCut(const std::string& arguments)
{
    RunOutput run;
    run.status = RunCommand("timeout 120 " + ShellQuote(ORVIKTA_CUT) + " " + arguments, &run.out, &run.err);
    return run;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// ffmpeg's decodes of several files in one run (one process, not one each:
// the tests decode many short tracks).
std::optional<std::vector<Pcm>> DecodeEachWithFfmpeg(const std::vector<std::string>& paths)
{
    TempDir scratch;
    std::string cmd = "ffmpeg -v error -nostdin";
    for (const auto& path : paths)
        cmd += " -i " + ShellQuote(path);
    for (std::size_t i = 0; i < paths.size(); ++i)
        cmd += " -map " + std::to_string(i) + ":a:0 -f s16le -acodec pcm_s16le " +
               ShellQuote(scratch / (std::to_string(i) + ".raw"));
    if (RunCommand(cmd) != 0)
        return std::nullopt;
    std::vector<Pcm> decodes;
    for (std::size_t i = 0; i < paths.size(); ++i)
        decodes.push_back(ReadSamples(scratch / (std::to_string(i) + ".raw"), 0));
    return decodes;
}

}  // namespace

void ExpectTracksTile(const std::vector<std::string>& tracks, const AlbumSource& source,
                      const std::vector<std::uint64_t>& lengths)
{
    ASSERT_EQ(tracks.size(), lengths.size());
    const auto byFfmpegEach = DecodeEachWithFfmpeg(tracks);
    ASSERT_TRUE(byFfmpegEach) << "ffmpeg cannot decode the tracks";
    std::vector<std::int16_t> byFfmpeg, byMpg123;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Pcm& f = (*byFfmpegEach)[i];
        const auto m = DecodeWithMpg123(tracks[i]);
        ASSERT_TRUE(m) << tracks[i] << " does not decode";
        EXPECT_EQ(f.samples.size(), lengths[i] * 2) << tracks[i] << " (ffmpeg)";
        EXPECT_EQ(m->samples.size(), lengths[i] * 2) << tracks[i] << " (libmpg123)";
        byFfmpeg.insert(byFfmpeg.end(), f.samples.begin(), f.samples.end());
        byMpg123.insert(byMpg123.end(), m->samples.begin(), m->samples.end());
    }
    ASSERT_EQ(byFfmpeg.size(), source.ffmpeg.samples.size()) << "the tracks do not tile the source (ffmpeg)";
    EXPECT_TRUE(byFfmpeg == source.ffmpeg.samples) << "ffmpeg's decodes differ from the source's";
    ASSERT_EQ(byMpg123.size(), source.mpg123.samples.size()) << "the tracks do not tile the source (libmpg123)";
    EXPECT_LE(LargestDifference(byMpg123.data(), source.mpg123.samples.data(), byMpg123.size()), 1);
}
