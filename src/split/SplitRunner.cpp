#include "split/SplitRunner.h"

#include "platform/NewFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace split {

namespace {

constexpr std::uint64_t kNanoseconds = 1000000000;

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// 0 when nothing is at `path`, EEXIST when something is (a link too, even a
// dangling one), another errno when the folder cannot be looked into.
int Occupied(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return EEXIST;
    return errno == ENOENT ? 0 : errno;
}

// At most this many tracks wait unnamed at once; past it they are named in
// batches, each file holding two descriptors until then.
constexpr std::size_t kUnnamedAtOnce = 128;

// Syncs the written tracks on a thread of its own while the next ones are
// cut, so that the disk and the processor work at once. It syncs copies of
// the descriptors and closes them, so a track given up meanwhile is only
// closed; Wait() returns once everything handed over is on the disk.
class BackgroundSync {
public:
    BackgroundSync() : m_thread([this] { Run(); }) {}
    ~BackgroundSync()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        for (const int fd : m_queue)
            ::close(fd);
    }
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    void Add(int fd)
    {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;  // the track is synced when it is named instead
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(copy);
        }
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            const int fd = m_queue.front();
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            // A failure here shows again, and is reported, when the track is named.
            ::fdatasync(fd);
            ::close(fd);
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once the rest is ready
};

// Removes the tracks this run named (the unnamed ones go by themselves), and
// the folder when this run made it; says what became of the `written` ones.
std::string Undo(const std::vector<std::string>& named, std::size_t written, const std::string& outDir,
                 bool madeFolder)
{
    std::size_t left = 0;
    int error = 0;
    for (auto it = named.rbegin(); it != named.rend(); ++it) {
        if (::unlink(it->c_str()) != 0 && errno != ENOENT) {
            ++left;
            error = errno;
        }
    }
    if (madeFolder && left == 0)
        ::rmdir(outDir.c_str());
    if (left == 0)
        return written == 0 ? "" : "; the " + std::to_string(written) + " tracks already written were removed";
    return "; " + std::to_string(left) + " tracks already written could not be removed (" + std::strerror(error) + ")";
}

}  // namespace

mp3::CutTime SampleTime(std::uint64_t sample, int sampleRate)
{
    // Nine decimals put the time within rate / 2·10⁹ of a sample of the exact
    // sample, so the cut's rounding lands on it.
    const auto rate = static_cast<unsigned __int128>(sampleRate);
    const unsigned __int128 scaled = static_cast<unsigned __int128>(sample) * kNanoseconds;
    return {static_cast<std::uint64_t>((2 * scaled + rate) / (2 * rate)), kNanoseconds};
}

namespace {

SourceShapeResult Measured(std::shared_ptr<mp3::ExactSource> source, const mp3::ExactCutResult& failure,
                           const std::string& path)
{
    if (!source)
        return platform::Fail(failure.message.empty() ? "cannot measure " + path : failure.message);
    const std::optional<std::uint64_t> samples = source->Samples();
    if (!samples)
        return platform::Fail("cannot read the frames of " + path);
    SourceShape shape;
    shape.sampleRate = source->SampleRate();
    shape.samples = *samples;
    shape.opened = std::move(source);
    return shape;
}

}  // namespace

SourceShapeResult MeasureSource(const std::string& path)
{
    mp3::ExactCutResult failure;
    std::shared_ptr<mp3::ExactSource> source = mp3::ExactSource::Open(path, failure);
    return Measured(std::move(source), failure, path);
}

SourceShapeResult MeasureSource(int fd, const std::string& path)
{
    mp3::ExactCutResult failure;
    std::shared_ptr<mp3::ExactSource> source = mp3::ExactSource::Open(fd, path, failure);
    return Measured(std::move(source), failure, path);
}

SplitResult WriteTracks(const std::string& outDir, const std::vector<TrackCut>& tracks, const SplitHooks& hooks)
{
    bool madeFolder = false;
    struct stat st {};
    if (::stat(outDir.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(outDir.c_str(), 0777) != 0)
            return platform::Fail("cannot use the folder " + outDir + ": " + std::strerror(errno));
        madeFolder = true;
    } else if (!S_ISDIR(st.st_mode)) {
        return platform::Fail(outDir + " is not a folder");
    }
    for (const TrackCut& track : tracks) {
        const std::string path = JoinPath(outDir, track.name);
        if (const int occupied = Occupied(path)) {
            Undo({}, 0, outDir, madeFolder);
            return platform::Fail(occupied == EEXIST ? path + " already exists; nothing was written"
                                                     : "cannot look for " + path + ": " + std::strerror(occupied));
        }
    }

    // Each track is written and checked unnamed, its writing to the disk
    // begun; they are named together once all are there, so a failure or a
    // stop leaves no track behind, and the disk is waited for once.
    struct Unnamed {
        platform::NewFile file;
        std::string path;
    };
    std::vector<std::string> named;
    std::vector<Unnamed> unnamed;
    unnamed.reserve(std::min(tracks.size(), kUnnamedAtOnce));
    BackgroundSync syncing;
    auto nameWaiting = [&]() -> std::string {
        syncing.Wait();
        for (Unnamed& track : unnamed) {
            int err = 0;
            if (!track.file.Commit(err, false))
                return err == EEXIST ? track.path + " appeared meanwhile; nothing was replaced"
                                     : "cannot name " + track.path + ": " + std::strerror(err);
            named.push_back(track.path);
        }
        if (!unnamed.empty())
            unnamed.back().file.SyncFolder();
        unnamed.clear();
        return "";
    };
    // Ends the run with `why`: the unnamed tracks go, the named ones are removed.
    auto giveUp = [&](const std::string& why) -> SplitResult {
        const std::size_t written = named.size() + unnamed.size();
        unnamed.clear();
        return platform::Fail(why + Undo(named, written, outDir, madeFolder));
    };
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackCut& track = tracks[i];
        if (hooks.stopRequested && hooks.stopRequested())
            return giveUp("stopped");
        if (unnamed.size() == kUnnamedAtOnce) {
            if (const std::string problem = nameWaiting(); !problem.empty())
                return giveUp(problem);
        }
        mp3::ExactCutRequest request;
        request.input = track.source;
        request.output = JoinPath(outDir, track.name);
        request.start = SampleTime(track.startSample, track.sampleRate);
        request.end = SampleTime(track.endSample, track.sampleRate);
        request.tagTexts = track.tags;
        request.editor = track.editor;
        platform::NewFile file;
        request.unnamedOutput = &file;
        const mp3::ExactCutResult cut = track.opened ? mp3::ExactCut(*track.opened, request) : mp3::ExactCut(request);
        if (!cut.ok)
            return giveUp("track " + std::to_string(i + 1) + ": " + cut.message);
        syncing.Add(file.Fd());
        unnamed.push_back({std::move(file), request.output});
        if (hooks.trackDone)
            hooks.trackDone(track, i, tracks.size());
        if (const std::string damage = mp3::DamageWarning(cut.damage, track.sampleRate);
            hooks.trackWarning && !damage.empty())
            hooks.trackWarning(track, i, damage);
    }
    if (const std::string problem = nameWaiting(); !problem.empty())
        return giveUp(problem);
    return named;
}

}  // namespace split
