/*
 * Builds the audio fixtures and file helpers the tests share. TempDir gives each caller a private
 * folder, MakeTonePcm and WriteWav turn tone settings into a 16-bit WAV, and EncodeMp3 runs lame
 * on that WAV through RunCommand and the shell. MakeMp3 sits over these: when the build names a
 * cache folder, it keys each encoded song by a hash of its PCM, format and lame arguments, so
 * later processes copy the song instead of encoding it. FixturesMadeOnce does the same for whole
 * folders under a file lock, and the byte helpers and MakeId3v2Tag let tests build and splice raw
 * tag bytes.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp replaces the six X's in place with a unique suffix and makes the folder for the
    // owner alone, so test processes running at the same time never share one.
    std::string tmpl = (fs::temp_directory_path() / "orvikta-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // Every filesystem call here takes the error code, so the destructor never throws; a folder
    // that cannot be fixed or removed is simply left behind.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Symlinks are skipped so the permission change never reaches anything outside the folder
        // through a link.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::vector<std::int16_t> MakeTonePcm(const ToneParams& tone)
{
    // The frame count rounds down: the default 5000 ms at 44100 Hz gives 220500 frames, and with
    // two channels 441000 samples.
    const std::uint64_t frames = std::uint64_t(tone.sampleRate) * tone.durationMs / 1000;
    // 0xFFFFFFFF means no change, so every frame plays hz1; otherwise the change frame is found
    // the same way, e.g. 1500 ms at 44100 Hz switches at frame 66150.
    const std::uint64_t changeFrame =
        tone.changeAtMs == 0xFFFFFFFF ? frames : std::uint64_t(tone.sampleRate) * tone.changeAtMs / 1000;
    const auto channels = static_cast<std::uint64_t>(tone.channels);
    std::vector<std::int16_t> pcm(frames * channels);
    double phase = 0;
    for (std::uint64_t f = 0; f < frames; ++f) {
        const double hz = f < changeFrame ? tone.hz1 : tone.hz2;
        // The phase is accumulated rather than computed from f, so the wave stays continuous where
        // the pitch changes.
        phase += 2 * M_PI * hz / tone.sampleRate;
        // One value per frame, copied to every channel; the default amplitude of 0.5 gives peaks
        // of lround(16383.5) = 16384.
        const auto v = static_cast<std::int16_t>(std::lround(std::sin(phase) * tone.amplitude * 32767));
        for (std::uint64_t c = 0; c < channels; ++c)
            pcm[f * channels + c] = v;
    }
    return pcm;
}

static void put32(std::ofstream& o, std::uint32_t v)
{
    // Low byte first, the little-endian order of WAV fields.
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    o.write(reinterpret_cast<const char*>(b), 4);
}
static void put16(std::ofstream& o, std::uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    o.write(reinterpret_cast<const char*>(b), 2);
}

void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples, int sampleRate, int channels)
{
    std::ofstream o(path, std::ios::binary);
    // Two bytes per 16-bit sample: a 1 s stereo tone at 44100 Hz gives 176400 data bytes.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    o.write("RIFF", 4);
    // The RIFF size counts everything after these eight bytes: the 36 header bytes that follow
    // plus the samples.
    put32(o, 36 + dataBytes);
    o.write("WAVEfmt ", 8);
    // A 16-byte format chunk: format 1 (plain PCM), channels, rate, bytes per second (rate ×
    // channels × 2), block size (channels × 2), then 16 bits per sample.
    put32(o, 16);
    put16(o, 1);
    put16(o, static_cast<std::uint16_t>(channels));
    put32(o, static_cast<std::uint32_t>(sampleRate));
    put32(o, static_cast<std::uint32_t>(sampleRate * channels * 2));
    put16(o, static_cast<std::uint16_t>(channels * 2));
    put16(o, 16);
    o.write("data", 4);
    put32(o, dataBytes);
    o.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
    // An ASSERT inside a void helper returns only from this function; the caller carries on, and
    // MakeMp3 checks HasFailure before caching anything.
    ASSERT_TRUE(o.good()) << "cannot write " << path;
}

std::string ShellQuote(const std::string& s)
{
    // Inside single quotes the shell takes every byte literally; an embedded quote closes the
    // quoting, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

int RunCommand(const std::string& command, std::string* out, std::string* err)
{
    TempDir scratch;
    const std::string outFile = scratch / "out", errFile = scratch / "err";
    // The subshell groups the whole command so both redirections apply to all of it, and stdin
    // from /dev/null stops a command from waiting on the terminal.
    const std::string full = "( " + command + " ) >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile) + " </dev/null";
    const int status = std::system(full.c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Output is read even when the command failed, so callers can put stderr in the failure
    // message.
    if (out)
        *out = slurp(outFile);
    if (err)
        *err = slurp(errFile);
    if (status == -1)
        return -1;
    // A normal exit gives its own status; death by a signal gives 128 plus the signal number, as
    // the shell reports it, e.g. SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void EncodeMp3(const std::string& wavPath, const std::string& mp3Path, const std::vector<std::string>& lameArgs)
{
    std::string cmd = "lame --quiet --noreplaygain";
    // Each argument is quoted on its own, so a value holding spaces, such as a path, stays one
    // argument.
    for (const auto& a : lameArgs)
        cmd += " " + ShellQuote(a);
    cmd += " " + ShellQuote(wavPath) + " " + ShellQuote(mp3Path);
    std::string err;
    // On a non-zero exit the test fails with the full command and lame's stderr; as in WriteWav,
    // only this helper returns.
    ASSERT_EQ(RunCommand(cmd, nullptr, &err), 0) << cmd << "\n" << err;
}

#ifndef ORVIKTA_FIXTURE_CACHE
// An empty name turns caching off: CachedSongPath then returns empty and every song is encoded.
#define ORVIKTA_FIXTURE_CACHE ""
#endif

namespace {

const std::string kFixtureCache = ORVIKTA_FIXTURE_CACHE;

// FNV-1a, 64 bits: a stable name for a fixture's content.
std::uint64_t Fnv1a(std::uint64_t hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Where a song with this PCM and these lame arguments is kept once encoded;
// empty when the build has no cache folder or it cannot be made (a test
// running as another user, say).
std::string CachedSongPath(const std::vector<std::int16_t>& pcm, const ToneParams& tone,
                           const std::vector<std::string>& lameArgs)
{
    if (kFixtureCache.empty())
        return {};
    // The FNV-1a 64-bit starting value, so equal input always gives the same key in every process.
    std::uint64_t key = 0xcbf29ce484222325ull;
    key = Fnv1a(key, pcm.data(), pcm.size() * sizeof(std::int16_t));
    // The rate and channel count join the key, because the same samples at another rate encode to
    // another song.
    const int format[2] = {tone.sampleRate, tone.channels};
    key = Fnv1a(key, format, sizeof(format));
    // Each argument is hashed with its terminating NUL, so {"-b","128"} and {"-b1","28"} give
    // different keys.
    for (const std::string& a : lameArgs)
        key = Fnv1a(key, a.c_str(), a.size() + 1);
    std::error_code ec;
    // If the folder cannot be made or written, caching is off for this call; the test does not
    // fail.
    fs::create_directories(kFixtureCache, ec);
    if (ec || ::access(kFixtureCache.c_str(), W_OK) != 0)
        return {};
    char name[32];
    // Sixteen zero-padded hex digits hold the full 64-bit key, so every name has the same length.
    std::snprintf(name, sizeof name, "%016llx.mp3", static_cast<unsigned long long>(key));
    return kFixtureCache + "/" + name;
}

}  // namespace

std::string MakeToneMp3(const std::string& mp3Path, const ToneParams& tone, const std::vector<std::string>& lameArgs)
{
    return MakeMp3(mp3Path, MakeTonePcm(tone), tone.sampleRate, tone.channels, lameArgs);
}

std::string MakeMp3(const std::string& mp3Path, const std::vector<std::int16_t>& pcm, int sampleRate, int channels,
                    const std::vector<std::string>& lameArgs)
{
    // Test processes run one case each, many of them on the same songs: each
    // song is encoded once per build and copied from the cache after that.
    ToneParams tone;
    // Only the rate and channels of this ToneParams are set; they feed the cache key and the WAV
    // header.
    tone.sampleRate = sampleRate;
    tone.channels = channels;
    const std::string cached = CachedSongPath(pcm, tone, lameArgs);
    std::error_code ec;
    // copy_file fails when the entry is missing or mp3Path already exists; in either case the code
    // falls through and encodes afresh.
    if (!cached.empty() && fs::copy_file(cached, mp3Path, ec))
        return mp3Path;

    const std::string wav = mp3Path + ".wav";
    WriteWav(wav, pcm, tone.sampleRate, tone.channels);
    EncodeMp3(wav, mp3Path, lameArgs);
    std::remove(wav.c_str());
    // A song is cached only while no assertion in the test has failed, so a failed encode is never
    // stored.
    if (!cached.empty() && !::testing::Test::HasFailure()) {
        // Whole or not at all: processes beside this one may read it now.
        std::string partial = kFixtureCache + "/partial-XXXXXX";
        // mkstemp creates a uniquely named file inside the cache folder itself, so the rename
        // below stays on one filesystem and replaces the entry in one step.
        const int fd = ::mkstemp(partial.data());
        if (fd >= 0) {
            ::close(fd);
            if (fs::copy_file(mp3Path, partial, fs::copy_options::overwrite_existing, ec))
                fs::rename(partial, cached, ec);
            // After a successful rename the partial name no longer exists and this does nothing;
            // after a failed one it removes the leftover copy.
            fs::remove(partial, ec);
        }
    }
    return mp3Path;
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<unsigned char> Slice(const std::vector<unsigned char>& bytes, std::uint64_t from, std::uint64_t count)
{
    // Requires from + count to be at most bytes.size(); the last 128 bytes of a file, for
    // instance, are Slice(b, b.size() - 128, 128).
    return std::vector<unsigned char>(bytes.begin() + static_cast<long>(from),
                                      bytes.begin() + static_cast<long>(from + count));
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream o(path, std::ios::binary);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> MakeId3v2Tag(std::uint32_t totalSize, bool footer)
{
    // totalSize covers the 10-byte header and, with a footer, the 10-byte footer: 2000 without a
    // footer leaves a 1990-byte body.
    const std::uint32_t bodySize = totalSize - 10 - (footer ? 10 : 0);
    // With a footer the version byte is 4 and flag 0x10 is set; without one it is version 3 with
    // no flags.
    std::vector<unsigned char> tag = {'I', 'D', '3', footer ? std::uint8_t(4) : std::uint8_t(3), 0,
                                      static_cast<unsigned char>(footer ? 0x10 : 0)};
    // The tag size is four syncsafe bytes of seven bits each, most significant first.
    for (int shift : {21, 14, 7, 0})
        tag.push_back(static_cast<unsigned char>((bodySize >> shift) & 0x7F));
    // One APIC-like frame filling the body, then nothing else.
    const std::uint32_t frameData = bodySize - 10;
    // The frame's own 10-byte header takes the rest of the body: a 2000-byte tag leaves 1980 bytes
    // of frame data, so the header, the frame header and the data add up to exactly totalSize.
    const char id[4] = {'A', 'P', 'I', 'C'};
    tag.insert(tag.end(), id, id + 4);
    // v2.3 frame sizes are plain big-endian; v2.4 ones are syncsafe.
    for (int shift : {24, 16, 8, 0}) {
        // shift / 8 * 7 maps 24, 16, 8 and 0 to 21, 14, 7 and 0, which gives syncsafe bytes for
        // version 4.
        const std::uint32_t b = footer ? (frameData >> (shift / 8 * 7)) & 0x7F : (frameData >> shift) & 0xFF;
        tag.push_back(static_cast<unsigned char>(b));
    }
    // Two zero frame-flag bytes.
    tag.push_back(0);
    tag.push_back(0);
    for (std::uint32_t i = 0; i < frameData; ++i)
        tag.push_back(static_cast<unsigned char>(0x20 + (i * 7) % 0x50));  // no 0xFF: no false sync
    if (footer) {
        // The footer repeats the header with "3DI" in place of "ID3".
        tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10});
        for (int shift : {21, 14, 7, 0})
            tag.push_back(static_cast<unsigned char>((bodySize >> shift) & 0x7F));
    }
    return tag;
}

std::string FixturesMadeOnce(const std::string& root, const std::string& version,
                             const std::function<void(const std::string& folder)>& make)
{
    const std::string final = root + "/" + version;
    // Without an error code, this and the filesystem calls below throw on failure.
    fs::create_directories(root);
    // With O_NOFOLLOW the open fails if .lock is a symlink, and flock blocks until no other
    // process holds the lock.
    const int lock = ::open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + root);
    // The complete marker is written last, so a folder without it is a leftover from an
    // interrupted run.
    if (!fs::exists(final + "/complete")) {
        // The process id keeps the work folders of different processes apart.
        const std::string work = root + "/making-" + std::to_string(::getpid());
        fs::remove_all(work);
        fs::create_directories(work);
        make(work);
        WriteBytes(work + "/complete", version);
        // A final folder that lacks its marker is cleared, and the rename then puts the finished
        // folder in its place.
        fs::remove_all(final);
        fs::rename(work, final);
    }
    ::close(lock);
    return final;
}
