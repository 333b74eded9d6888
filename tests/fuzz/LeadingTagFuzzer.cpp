// The leading-tag size and the proportional cut: the one place the save
// reads the file's own bytes and turns outside numbers into offsets. The
// input is a whole source file plus the range and total length the dialog
// would pass. Checked against the rule written out once more: the tag size
// from its header, the rate, the byte range, the outcome, and that a saved
// cut is exactly those bytes of the file and never reaches past its end.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "dialog/RangeCheck.h"
#include "save/SegmentWriter.h"

using namespace dialog;
using namespace save;

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

std::uint32_t ReferenceTagSize(const std::vector<unsigned char>& f)
{
    if (f.size() < 10 || f[0] != 'I' || f[1] != 'D' || f[2] != '3' || f[3] == 0xFF || f[4] == 0xFF)
        return 0;
    std::uint32_t body = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (f[i] >= 0x80)
            return 0;
        body = body * 128 + f[i];
    }
    return body + 10 + ((f[5] & 0x10) ? 10 : 0);
}

// A private folder for the source, the output and the temporary copies.
struct Workspace {
    Workspace()
    {
        const char* shm = "/dev/shm";
        std::string tmpl = (fs::exists(shm) ? std::string(shm) : fs::temp_directory_path().string()) + "/orvikta-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            Fail("mkdtemp failed");
        dir = tmpl;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Clear()
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            fs::remove(e.path(), ec);
    }
    std::string dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Workspace* ws = new Workspace;
    static const int cleanup = std::atexit([] { delete ws; });
    (void)cleanup;

    FuzzedDataProvider in(data, size);
    const std::uint32_t totalMs = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t startMs = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t endMs = in.ConsumeIntegral<std::uint32_t>();
    const std::vector<unsigned char> file = in.ConsumeRemainingBytes<unsigned char>();

    const std::uint32_t tag = ReferenceTagSize(file);
    Check(LeadingTagSize(file.data(), file.size()) == tag, "LeadingTagSize differs from the header rule");

    const std::string source = ws->dir + "/source.mp3";
    const std::string out = ws->dir + "/out.mp3";
    {
        std::ofstream o(source, std::ios::binary);
        o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const auto layout = ReadSourceLayout(source);
    Check(layout && layout->fileBytes == file.size() && layout->audioStart == tag,
          "ReadSourceLayout differs from the bytes written");

    // The rule: audio bytes per ms, the range in 64-bit arithmetic, offsets
    // after the tag.
    const std::uint64_t rate = (totalMs == 0 || tag >= file.size()) ? 0 : (file.size() - tag) / totalMs;
    Check(ByteRate(*layout, totalMs) == rate, "ByteRate differs from the rule");
    const std::uint64_t count = endMs > startMs ? std::uint64_t(endMs - startMs) * rate : 0;
    const std::uint64_t offset = tag + std::uint64_t(startMs) * rate;
    SaveStatus expected = SaveStatus::Saved;
    if (CheckRange(startMs, endMs, totalMs) != RangeCheckResult::Ok)
        expected = SaveStatus::RangeRefused;
    else if (count == 0)
        expected = SaveStatus::EmptyCut;
    else
        // The range check keeps end below the total, so the range always lies
        // inside the file: a cut that would reach past it is a fault.
        Check(offset + count <= file.size(), "the proportional range reaches past the end of the file");

    SaveRequest request;
    request.method = SaveMethod::Proportional;  // the rule under test
    request.sourcePath = source;
    request.startMs = startMs;
    request.endMs = endMs;
    request.totalMs = totalMs;
    request.chooseOutputPath = [&out] { return std::optional<std::string>(out); };
    const SaveResult result = SaveSegment(request);

    Check(result.status == expected, "the save's outcome differs from the rule");
    if (result.status == SaveStatus::Saved) {
        Check(result.offset == offset && result.bytes == count, "the saved range differs from the rule");
        std::ifstream saved(out, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(saved), {}};
        Check(bytes.size() == count && std::equal(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(offset)),
              "the saved bytes are not the range of the source");
    } else {
        Check(!fs::exists(fs::symlink_status(out)), "a refused save left an output");
    }
    ws->Clear();
    return 0;
}
