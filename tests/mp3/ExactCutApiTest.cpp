/*
 * Runs mp3::ExactCut from end to end on MP3 files made once per suite, plus files that are not
 * MP3s or that switch format mid-stream. The tests check that the cut's Info frame matches the
 * frames actually written, and how the editor hooks are called and reflected in the output
 * (ranges, edit, unverified, check). They also check that each refusal gives a one-line message,
 * leaves the input unchanged and writes nothing. Further cases cover tag padding, the input
 * descriptor, the decoder stopping at a format change, and one ExactSource serving several cuts.
 * The suite's sources live in one shared directory, and every test gets its own empty output
 * directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <future>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/StreamDecoder.h"
#include "mp3/ExactCut.h"
#include "mp3/InfoFrame.h"
#include "mp3/LameCrc.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Callers pass only texts that parse; the optional is dereferenced unchecked.
mp3::CutTime Time(const char* text)
{
    return *mp3::ParseCutTime(text);
}

// Returns 0 without "ID3" at the start. Otherwise bytes 6 to 9 hold 7 bits each, and the 10 header
// bytes are added: 00 00 01 7F gives 128 + 127 = 255, so 265.
std::size_t Id3v2Size(const std::vector<unsigned char>& file)
{
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0)
        return 0;
    return 10 + (std::size_t(file[6]) << 21 | std::size_t(file[7]) << 14 | std::size_t(file[8]) << 7 | file[9]);
}

struct Frame {
    std::size_t offset;
    std::vector<unsigned char> bytes;
};

// Steps from header to header by each frame's length. It stops at anything that is not a header,
// at a zero length, or at a frame running past the file's end, so the list ends at the first gap
// or trailing junk.
std::vector<Frame> FramesAfter(const std::vector<unsigned char>& file, std::size_t at)
{
    std::vector<Frame> frames;
    while (at + 4 <= file.size()) {
        const auto h = mp3::ParseFrameHeader(&file[at]);
        if (!h || h->FrameBytes() == 0 || at + h->FrameBytes() > file.size())
            break;
        frames.push_back({at, {file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + h->FrameBytes())}});
        at += h->FrameBytes();
    }
    return frames;
}

// The sources are made once for the suite: VBR stereo, CBR with CRCs, mono at 22.05 kHz, those two
// concatenated, headers only, and plain text.
class ExactCutApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ToneParams stereo;
        stereo.durationMs = 3000;
        stereo.hz2 = 2500;
        stereo.changeAtMs = 1200;
        MakeToneMp3(*s_dir / "vbr.mp3", stereo, {"-V2"});
        MakeToneMp3(*s_dir / "crc.mp3", stereo, {"-b", "96", "-p"});
        ToneParams mono = stereo;
        mono.sampleRate = 22050;
        mono.channels = 1;
        MakeToneMp3(*s_dir / "mono.mp3", mono, {"-m", "m", "-b", "32"});
        // Two streams of different formats, one after the other.
        auto both = ReadBytes(*s_dir / "vbr.mp3");
        const auto second = ReadBytes(*s_dir / "mono.mp3");
        both.insert(both.end(), second.begin(), second.end());
        WriteBytes(*s_dir / "switch.mp3", both);
        // The same four-byte header is written every 418 bytes over zeros. The refusal case
        // expects this file to be named as layer 2.
        std::vector<unsigned char> layer2(4000, 0);
        for (std::size_t at = 0; at + 418 <= layer2.size(); at += 418) {
            const unsigned char h[4] = {0xFF, 0xFD, 0x92, 0x64};
            std::copy(h, h + 4, layer2.begin() + std::ptrdiff_t(at));
        }
        WriteBytes(*s_dir / "layer2.mp3", layer2);
        WriteBytes(*s_dir / "text.mp3", std::string(5000, 'x'));
    }
    static void TearDownTestSuite() { delete s_dir; }

    // The output is always cut.mp3 in this test's own directory, so a test can demand that
    // directory stay empty.
    mp3::ExactCutRequest Request(const std::string& source, const char* start, const char* end)
    {
        mp3::ExactCutRequest r;
        r.input = *s_dir / source;
        r.output = m_out / "cut.mp3";
        r.start = Time(start);
        r.end = Time(end);
        return r;
    }

    static inline TempDir* s_dir = nullptr;
    TempDir m_out;
};

TEST_F(ExactCutApi, TheInfoFrameDescribesTheNewFile)
{
    for (const char* source : {"vbr.mp3", "crc.mp3", "mono.mp3"}) {
        SCOPED_TRACE(source);
        // The loop writes the same output name for each source, and an existing output would be
        // refused as already existing.
        fs::remove(m_out / "cut.mp3");
        const auto result = mp3::ExactCut(Request(source, "0.517", "2.25"));
        ASSERT_TRUE(result.ok) << result.message;
        const auto file = ReadBytes(m_out / "cut.mp3");
        const std::size_t tagBytes = Id3v2Size(file);
        const auto frames = FramesAfter(file, tagBytes);
        ASSERT_GT(frames.size(), 3u);
        // The frames fill the file: no bytes before the first or after the last.
        EXPECT_EQ(frames.back().offset + frames.back().bytes.size(), file.size());

        const auto h = *mp3::ParseFrameHeader(frames[0].bytes.data());
        // The first frame is the Info frame, and it has no CRC even when the source frames carry
        // one.
        EXPECT_FALSE(h.crc);
        const auto tag = mp3::ParseInfoFrame(h, frames[0].bytes.data(), frames[0].bytes.size());
        ASSERT_TRUE(tag);
        ASSERT_TRUE(tag->frames && tag->bytes && tag->toc && tag->hasLame);
        // The count leaves out the Info frame itself, while the byte counts cover everything after
        // the ID3v2 tag.
        EXPECT_EQ(*tag->frames, frames.size() - 1);
        EXPECT_EQ(*tag->bytes, file.size() - tagBytes);
        EXPECT_EQ(tag->musicLength, file.size() - tagBytes);
        EXPECT_EQ(tag->lameCrc, tag->lameCrcComputed);
        const int rate = h.SampleRate();
        const std::uint64_t want = Time("2.25").ToSample(rate) - Time("0.517").ToSample(rate);
        // Frames times samples per frame, less delay and padding, must equal the samples between
        // the two times. At 44100 Hz that is 99225 - 22800 = 76425, and at 22050 Hz it is 49613 -
        // 11400 = 38213.
        EXPECT_EQ(std::uint64_t(*tag->frames) * std::uint64_t(h.SamplesPerFrame()) - tag->encoderDelay - tag->padding, want);
        // The LAME tag stores the delay and the padding in 12 bits each.
        EXPECT_LE(tag->encoderDelay, 4095u);
        EXPECT_LE(tag->padding, 4095u);
        EXPECT_EQ(result.plan.encoderDelay, tag->encoderDelay);
        std::vector<unsigned char> music;
        for (std::size_t i = 1; i < frames.size(); ++i)
            music.insert(music.end(), frames[i].bytes.begin(), frames[i].bytes.end());
        // The music CRC covers the audio frames only, without the Info frame.
        EXPECT_EQ(tag->musicCrc, mp3::LameCrc16(music.data(), music.size()));
        // The seek table (in 256ths of the stream, from the first audio frame) starts at 0 and never goes back.
        EXPECT_EQ((*tag->toc)[0], 0);
        EXPECT_TRUE(std::is_sorted(tag->toc->begin(), tag->toc->end()));
    }
}

TEST_F(ExactCutApi, EditorSeesTheNamedFramesAndTheRestStaysTheSources)
{
    const auto source = ReadBytes(*s_dir / "crc.mp3");
    auto request = Request("crc.mp3", "1.1", "2.4");
    std::map<std::uint32_t, std::vector<unsigned char>> before, after;
    std::vector<bool> leadIn, built;
    // Only output samples [0, 3000) are declared as edited.
    request.editor.ranges = [](const mp3::CutPlan& plan) {
        EXPECT_GT(plan.sampleRate, 0);
        return std::vector<mp3::SampleRange>{{0, 3000}};
    };
    // For each frame handed to the editor, the bytes are recorded before and after editing, keyed
    // by output frame index.
    request.editor.edit = [&](mp3::EditableFrame& f) {
        before[f.outputIndex].assign(f.bytes, f.bytes + f.size);
        leadIn.push_back(f.leadIn);
        built.push_back(f.built);
        // Every frame handed over starts before the declared range's end.
        EXPECT_LT(f.granuleOutputStart[0], 3000);
        for (int g = 0; g < f.side.granules; ++g)
            for (int c = 0; c < f.side.channels; ++c)
                mp3::SetGlobalGain(f.bytes, f.side.gr[g][c], static_cast<std::uint8_t>(f.side.gr[g][c].globalGain / 2));
        after[f.outputIndex].assign(f.bytes, f.bytes + f.size);
    };
    // An edited frame may start just before 3000; its last granule's sound
    // reaches kGranuleReach past that granule.
    request.editor.unverified = [](const mp3::CutPlan&) {
        return std::vector<mp3::SampleRange>{{0, 3000 + mp3::kGranuleSamples + mp3::kGranuleReach}};
    };
    const auto result = mp3::ExactCut(request);
    ASSERT_TRUE(result.ok) << result.message;

    // The built frame first, then the lead-in, then the frames that reach into [0, 3000).
    ASSERT_GE(built.size(), 4u);
    EXPECT_TRUE(built[0]);
    // The first two frames handed over are lead-in frames, and the last one is not.
    EXPECT_TRUE(leadIn[0] && leadIn[1]);
    EXPECT_FALSE(leadIn.back());
    const auto file = ReadBytes(m_out / "cut.mp3");
    const auto frames = FramesAfter(file, Id3v2Size(file));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const std::uint32_t index = static_cast<std::uint32_t>(i - 1);
        const auto& bytes = frames[i].bytes;
        const auto h = *mp3::ParseFrameHeader(bytes.data());
        // Every output frame must carry a correct CRC in bytes 4 and 5: edited frames had theirs
        // recomputed, and copied frames kept the source's.
        EXPECT_EQ(mp3::FrameCrc(h, bytes.data()), std::uint16_t(bytes[4] << 8 | bytes[5])) << "frame " << index;
        if (after.count(index)) {
            // As edited, with the CRC renewed.
            auto edited = after[index];
            // The CRC bytes are taken from the output, so the comparison requires the rest of the
            // frame to equal the edited bytes exactly.
            edited[4] = bytes[4];
            edited[5] = bytes[5];
            EXPECT_EQ(bytes, edited) << "edited frame " << index;
            continue;
        }
        // Every other frame is a run of the source's bytes.
        EXPECT_NE(std::search(source.begin(), source.end(), bytes.begin(), bytes.end()), source.end()) << "frame " << index;
    }
    // The edited frames were the source's before the edit (the built one aside).
    for (const auto& [index, bytes] : before) {
        // Output index 0 is the built frame, which never existed in the source.
        if (index == 0)
            continue;
        EXPECT_NE(std::search(source.begin(), source.end(), bytes.begin(), bytes.end()), source.end()) << index;
    }
}

TEST_F(ExactCutApi, ARejectingCheckLeavesNothing)
{
    auto request = Request("vbr.mp3", "0.5", "1");
    // The check gets the path of the written file and the plan. A non-empty string rejects the
    // cut, the string must appear in the message, and nothing may remain in the output directory.
    // At 44100 Hz, 0.5 to 1 s is 22050 samples.
    request.editor.check = [](const std::string& path, const mp3::CutPlan& plan) {
        EXPECT_GT(ReadBytes(path).size(), 1000u);
        EXPECT_EQ(plan.OutputSamples(), 22050u);
        return std::string("level rises and falls");
    };
    const auto result = mp3::ExactCut(request);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("level rises and falls"), std::string::npos) << result.message;
    EXPECT_TRUE(fs::is_empty(m_out.path()));
}

// A parameterised refusal: what to cut, a word the message must contain, and whether an output
// file is placed beforehand or the output folder is missing.
struct RefusalCase {
    const char* name;
    const char* source;
    const char* start;
    const char* end;
    const char* says;  // a word the message must hold
    bool outputExists = false;
    bool missingFolder = false;
};

class ExactCutRefusal : public ExactCutApi, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ExactCutRefusal, SaysWhyInOneLineAndWritesNothing)
{
    const RefusalCase& c = GetParam();
    auto request = Request(c.source, c.start, c.end);
    if (c.outputExists)
        WriteBytes(request.output, std::string("keep me"));
    if (c.missingFolder)
        request.output = m_out / "no/such/folder.mp3";
    const auto sourceBefore = ReadBytes(request.input);
    const auto result = mp3::ExactCut(request);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
    // The message must be a single line.
    EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
    // The input's bytes must be unchanged after a refusal.
    EXPECT_EQ(ReadBytes(request.input), sourceBefore);
    if (c.outputExists) {
        // A file that was already there keeps its bytes and is the only entry in the directory.
        EXPECT_EQ(ReadBytes(request.output), std::vector<unsigned char>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
        EXPECT_EQ(std::distance(fs::directory_iterator(m_out.path()), fs::directory_iterator{}), 1);
    } else {
        EXPECT_TRUE(fs::is_empty(m_out.path()));
    }
}

// The vbr source is 3 s long, so 3.001 lies past the end. In the switch source the mono stream
// begins at 3 s, so a cut from 2.5 to 3.5 reaches the change.
INSTANTIATE_TEST_SUITE_P(Causes, ExactCutRefusal, ::testing::Values(
    RefusalCase{"StartEqualsEnd", "vbr.mp3", "1.5", "0:01.500", "before END"},
    RefusalCase{"StartAfterEnd", "vbr.mp3", "2", "1.999", "before END"},
    RefusalCase{"Under100ms", "vbr.mp3", "1", "1.0999", "100 ms"},
    RefusalCase{"EndPastTheEnd", "vbr.mp3", "1", "3.001", "past the end"},
    RefusalCase{"NotAnMp3", "text.mp3", "0", "1", "not an MP3"},
    RefusalCase{"LayerII", "layer2.mp3", "0", "0.2", "layer 2"},
    // Only a cut that reaches the change is refused: the samples before it play the same.
    RefusalCase{"FormatChanges", "switch.mp3", "2.5", "3.5", "format changes"},
    RefusalCase{"OutputExists", "vbr.mp3", "0.5", "1", "already exists", true},
    RefusalCase{"OutputFolderMissing", "vbr.mp3", "0.5", "1", "does not exist", false, true}),
    [](const auto& row) { return std::string(row.param.name); });

// The padded input is an ID3v2 tag, 300 zero bytes, then the vbr song. A cut from it must match
// the same cut of the plain song after each output's own ID3v2 tag.
TEST_F(ExactCutApi, ZerosBetweenTheTagAndTheFirstFrameAreLeftBehind)
{
    auto padded = MakeId3v2Tag(200);
    padded.resize(padded.size() + 300, 0);
    const auto song = ReadBytes(*s_dir / "vbr.mp3");
    padded.insert(padded.end(), song.begin(), song.end());
    WriteBytes(m_out / "padded.mp3", padded);
    auto request = Request("vbr.mp3", "0.25", "1.75");
    ASSERT_TRUE(mp3::ExactCut(request).ok);
    request.input = m_out / "padded.mp3";
    request.output = m_out / "fromPadded.mp3";
    const auto result = mp3::ExactCut(request);
    ASSERT_TRUE(result.ok) << result.message;
    const auto plain = ReadBytes(m_out / "cut.mp3");
    const auto fromPadded = ReadBytes(m_out / "fromPadded.mp3");
    const std::size_t a = Id3v2Size(fromPadded), b = Id3v2Size(plain);
    EXPECT_EQ(Slice(fromPadded, a, fromPadded.size() - a), Slice(plain, b, plain.size() - b));
}

TEST_F(ExactCutApi, EndAtTheVeryEndIsAccepted)
{
    // The end time equals the source's full length, and 3 s at 44100 Hz gives 132300 source
    // samples.
    const auto result = mp3::ExactCut(Request("vbr.mp3", "2.5", "3"));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.plan.sourceSamples, 132300u);
}

// With the edited sound at both ends left out of the comparison, the
// default check compares just after the first and just before the second
// stretch: a change beyond what the editor declared is caught there.
TEST_F(ExactCutApi, DefaultCheckComparesBetweenTheEditedEnds)
{
    auto request = Request("vbr.mp3", "0.5", "2.5");
    // 2 s at 44100 Hz.
    const std::int64_t length = 88200;
    request.editor.ranges = [length](const mp3::CutPlan& plan) {
        EXPECT_EQ(std::int64_t(plan.OutputSamples()), length);
        return std::vector<mp3::SampleRange>{{0, 20000}, {length - 20000, length}};
    };
    // Every frame handed over is made quieter throughout, not just inside the declared ranges.
    request.editor.edit = [](mp3::EditableFrame& f) {
        for (int g = 0; g < f.side.granules; ++g)
            for (int c = 0; c < f.side.channels; ++c)
                mp3::SetGlobalGain(f.bytes, f.side.gr[g][c], static_cast<std::uint8_t>(f.side.gr[g][c].globalGain / 2));
    };
    // Only 3000 samples at each end are excluded from verification, but the declared edited
    // stretches are 20000 long. The check therefore compares altered sound and must fail with
    // CutFailure::Check, leaving nothing behind.
    request.editor.unverified = [length](const mp3::CutPlan&) {
        return std::vector<mp3::SampleRange>{{0, 3000}, {length - 3000, length}};
    };
    const auto result = mp3::ExactCut(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, mp3::CutFailure::Check) << result.message;
    EXPECT_TRUE(fs::is_empty(m_out.path()));
}

// The input is read through the descriptor opened and checked at the start:
// a FIFO put in its place during the cut is never opened.
TEST_F(ExactCutApi, AnInputReplacedDuringTheCutIsNotOpenedByName)
{
    // The song is copied into the output directory so the test can replace it while the cut runs.
    const std::string song = m_out / "song.mp3";
    WriteBytes(song, ReadBytes(*s_dir / "vbr.mp3"));
    auto request = Request("vbr.mp3", "0.5", "2.5");
    request.input = song;
    request.output = m_out / "cut.mp3";
    // The ranges hook runs during the cut. It deletes the input and puts a FIFO at its path, and
    // opening that FIFO to read would block.
    request.editor.ranges = [&song](const mp3::CutPlan&) {
        fs::remove(song);
        EXPECT_EQ(::mkfifo(song.c_str(), 0600), 0);
        return std::vector<mp3::SampleRange>{};
    };
    request.editor.edit = [](mp3::EditableFrame&) {};
    // The cut runs on another thread so the test can notice if it hangs.
    auto cut = std::async(std::launch::async, [&request] { return mp3::ExactCut(request); });
    bool blocked = false;
    // The test waits ten seconds first, then once a second tries to free a cut that is stuck
    // opening the FIFO.
    for (int waited = 0; cut.wait_for(std::chrono::seconds(1)) == std::future_status::timeout; ++waited) {
        if (waited < 10)
            continue;
        // Stuck opening the FIFO: a writer that leaves at once lets it go on.
        blocked = true;
        // A non-blocking write open of a FIFO succeeds only while a reader is waiting. Closing it
        // at once gives that reader end-of-file, so the cut finishes and the test can report that
        // it blocked.
        const int fd = ::open(song.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    const auto result = cut.get();
    EXPECT_FALSE(blocked) << "the cut opened the input again by its name";
    EXPECT_TRUE(result.ok) << result.message;
}

// The reader sizes what it returns by the format it decodes, and stops
// where that format changes.
TEST_F(ExactCutApi, ReaderStopsWhereTheFormatChanges)
{
    const std::string stereo = *s_dir / "vbr.mp3", mono = *s_dir / "mono.mp3";
    const int stereoFd = ::open(stereo.c_str(), O_RDONLY | O_CLOEXEC);
    const int monoFd = ::open(mono.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stereoFd, 0);
    ASSERT_GE(monoFd, 0);
    // The mono song's frames, then the stereo song's, as one stream.
    const auto monoBytes = ReadBytes(mono), stereoBytes = ReadBytes(stereo);
    std::vector<unsigned char> joined = monoBytes;
    joined.insert(joined.end(), stereoBytes.begin(), stereoBytes.end());
    WriteBytes(m_out / "joined.mp3", joined);
    const int joinedFd = ::open((m_out / "joined.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    // The range given is the whole joined file.
    auto reader = decode::StreamDecoder::Open(joinedFd, {{0, joined.size()}}, {false, false});
    ASSERT_TRUE(reader);
    // The mono stream comes first, so the reader takes its format.
    EXPECT_EQ(reader->Channels(), 1);
    std::vector<std::int16_t> pcm;
    std::uint64_t total = 0;
    // Read returns the count it produced and sizes pcm to that count.
    while (const std::size_t got = reader->Read(pcm, 4096)) {
        EXPECT_EQ(pcm.size(), got);
        total += got;
    }
    EXPECT_TRUE(reader->FormatChanged());
    // 3 s of mono at 22050 Hz is 66150 samples, within these bounds. Reading on into the stereo
    // part would add far more.
    EXPECT_GT(total, 22050u * 2);
    EXPECT_LT(total, 22050u * 4);
    ::close(joinedFd);
    ::close(stereoFd);
    ::close(monoFd);
}

// One opened source serves several cuts (a CUE sheet's tracks): each is
// the same as a cut made on its own, and the source's length is known.
TEST_F(ExactCutApi, OneOpenedSourceServesSeveralCuts)
{
    // On failure, Open fills this result's message and failure kind.
    mp3::ExactCutResult failure;
    const auto source = mp3::ExactSource::Open(*s_dir / "vbr.mp3", failure);
    ASSERT_TRUE(source) << failure.message;
    EXPECT_EQ(source->SampleRate(), 44100);
    EXPECT_EQ(source->Channels(), 2);
    // The tracks are out of order and share boundaries, and the last one ends at the source's very
    // end.
    const std::pair<const char*, const char*> tracks[] = {{"1.5", "2.9"}, {"0", "1.5"}, {"2.9", "3"}};
    for (const auto& [start, end] : tracks) {
        SCOPED_TRACE(start);
        auto request = Request("vbr.mp3", start, end);
        request.output = m_out / (std::string("track") + start + ".mp3");
        // The overload taking an opened source must give the same bytes as a cut that opens the
        // file itself.
        const auto shared = mp3::ExactCut(*source, request);
        ASSERT_TRUE(shared.ok) << shared.message;
        request.output = m_out / (std::string("alone") + start + ".mp3");
        ASSERT_TRUE(mp3::ExactCut(request).ok);
        EXPECT_EQ(ReadBytes(m_out / (std::string("track") + start + ".mp3")), ReadBytes(request.output));
    }
    // After the cuts, the source reports its full length: 3 s at 44100 Hz.
    EXPECT_EQ(source->Samples(), std::optional<std::uint64_t>(132300));
    mp3::ExactCutResult missing;
    EXPECT_FALSE(mp3::ExactSource::Open(m_out / "absent.mp3", missing));
    // A missing input fails at opening with CutFailure::Source.
    EXPECT_EQ(missing.failure, mp3::CutFailure::Source);
}

}  // namespace
