// The whole-file gain on outside files: whatever the bytes, a change either
// is refused with a one-line reason and no output, or is taken back by the
// undo to the very same audio bytes (everything between the leading tag and
// the trailing tags). The input is the steps, then the whole source file.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "gain/GainModes.h"
#include "gain/SourceLayout.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

struct Workspace {
    Workspace()
    {
        std::string tmpl = (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                           "/orvikta-gain-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            Fail("mkdtemp failed");
        dir = tmpl;
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

// The bytes between the leading tag and the trailing tags, as the gain reads them.
std::vector<char> Audio(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string why;
    const auto layout = fd >= 0 ? gain::ReadLayout(fd, path, why) : std::nullopt;
    if (fd >= 0)
        ::close(fd);
    if (!layout)
        Fail("written but unreadable: " + path + ": " + why);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    return std::vector<char>(bytes.begin() + long(layout->tagEnd), bytes.begin() + long(layout->audioEnd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int steps = input.ConsumeIntegralInRange<int>(-40, 40);
    const std::vector<std::uint8_t> file = input.ConsumeRemainingBytes<std::uint8_t>();
    static Workspace space;
    const std::string source = space.dir + "/source.mp3", gained = space.dir + "/gained.mp3",
                      back = space.dir + "/back.mp3";
    for (const std::string& p : {source, gained, back})
        fs::remove(p);
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));

    gain::Destination to;
    to.output = gained;
    gain::ModeResult result;
    if (auto opened = gain::OpenSource(source, false, result.error))
        result = gain::ApplySteps(*opened, {to, steps, std::nullopt, std::nullopt});
    if (!result.ok) {
        if (result.error.empty() || result.error.find('\n') != std::string::npos)
            Fail("a refusal is one line: \"" + result.error + "\"");
        if (fs::exists(gained))
            Fail("a refused change left its output");
        return 0;
    }
    to.output = back;
    gain::ModeResult undone;
    if (auto opened = gain::OpenSource(gained, false, undone.error))
        undone = gain::UndoGain(*opened, {to});
    if (steps != 0 && !undone.ok)
        Fail("the change could not be undone: " + undone.error);
    if (undone.ok && Audio(back) != Audio(source))
        Fail("the undo did not give back the source's audio");
    return 0;
}
