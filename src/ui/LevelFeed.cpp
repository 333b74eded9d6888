#include "ui/LevelFeed.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace ui {

// What the measuring thread and the window's thread share, under `mutex`.
struct CLevelFeed::Job {
    std::mutex mutex;
    bool started = false;
    bool done = false;
    bool ok = false;
    SongLevels shape;                                     // rate and length, once started
    std::vector<float> pending;                           // every step, NaN until measured
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // measured since the last poll: first, count
};

CLevelFeed::CLevelFeed(MeasureLevels measure, QObject* parent) : QObject(parent), m_measure(std::move(measure))
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &CLevelFeed::Poll);
}

CLevelFeed::~CLevelFeed()
{
    m_thread.request_stop();
    for (auto& [job, thread] : m_retired)
        thread.request_stop();
    // The jthreads join as they go; each measurement looks at its stop token
    // every second of audio it measures.
}

void CLevelFeed::Start(const std::string& path)
{
    Clear();
    auto job = std::make_shared<Job>();
    m_job = job;
    m_thread = std::jthread([job, path, measure = m_measure](std::stop_token stop) {
        // The lowest priority for this thread and those it starts.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        LevelSink sink;
        sink.started = [&job](int rate, std::uint64_t samples, std::size_t steps) {
            std::lock_guard lock(job->mutex);
            job->shape.sampleRate = rate;
            job->shape.samples = samples;
            job->pending.assign(steps, std::numeric_limits<float>::quiet_NaN());
            job->started = true;
        };
        sink.steps = [&job](std::size_t first, std::span<const float> rmsDb) {
            std::lock_guard lock(job->mutex);
            if (first > job->pending.size() || rmsDb.size() > job->pending.size() - first)
                return;
            std::copy(rmsDb.begin(), rmsDb.end(), job->pending.begin() + static_cast<std::ptrdiff_t>(first));
            job->runs.emplace_back(first, rmsDb.size());
        };
        const bool ok = measure && measure(path, stop, sink);
        std::lock_guard lock(job->mutex);
        job->ok = ok && !stop.stop_requested();
        job->done = true;
    });
    m_poll.start();
}

void CLevelFeed::Clear()
{
    if (m_job) {
        m_thread.request_stop();
        m_retired.emplace_back(std::move(m_job), std::move(m_thread));
        m_job.reset();
    }
    Retire();
    if (m_levels) {
        m_levels.reset();
        emit Changed();
    }
}

void CLevelFeed::Retire()
{
    // A stopped measurement ends within moments; it is joined once it has.
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        bool done;
        {
            std::lock_guard lock(it->first->mutex);
            done = it->first->done;
        }
        it = done ? m_retired.erase(it) : std::next(it);
    }
    if (!m_job && m_retired.empty())
        m_poll.stop();
}

void CLevelFeed::Poll()
{
    Retire();
    if (!m_job)
        return;
    bool changed = false, done = false, failed = false;
    {
        std::lock_guard lock(m_job->mutex);
        if (m_job->started && !m_levels) {
            m_levels = std::make_shared<SongLevels>(m_job->shape);
            m_levels->rmsDb.assign(m_job->pending.size(), std::numeric_limits<float>::quiet_NaN());
            changed = true;
        }
        if (m_levels) {
            for (const auto& [first, count] : m_job->runs)
                std::copy_n(m_job->pending.begin() + static_cast<std::ptrdiff_t>(first), count,
                            m_levels->rmsDb.begin() + static_cast<std::ptrdiff_t>(first));
            changed = changed || !m_job->runs.empty();
            m_job->runs.clear();
        }
        done = m_job->done;
        failed = done && !m_job->ok;
    }
    if (done) {
        m_thread = {};  // ended: joins at once
        m_job.reset();
        if (failed && m_levels) {
            // A song that cannot be measured to its end shows no levels
            // rather than some.
            m_levels.reset();
            changed = true;
        }
        Retire();
    }
    if (changed)
        emit Changed();
}

}  // namespace ui
