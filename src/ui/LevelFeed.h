#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ui/LoudnessBackdrop.h"

namespace ui {

// What a measurement tells as it goes, from its measuring threads (one at a
// time, quickly).
struct LevelSink {
    // Once, before any steps: the song's rate, its length in samples and
    // its number of 10 ms steps.
    std::function<void(int sampleRate, std::uint64_t samples, std::size_t steps)> started;
    // Steps [first, first + rmsDb.size()) are measured, in any order.
    std::function<void(std::size_t first, std::span<const float> rmsDb)> steps;
};
// Measures the song at `path` for `sink` until it is done or `stop` is
// requested; false when the song cannot be measured.
using MeasureLevels = std::function<bool(const std::string& path, std::stop_token stop, const LevelSink& sink)>;

// A song's levels, measured on a thread of their own and handed to the
// window's thread as they come, so that nothing the window does waits for
// them. The thread runs at the lowest priority (so do the threads the
// measurement starts, which inherit it): playing, drawing and the user come
// first. Starting another song stops the measurement in progress; it is
// let go without waiting, and joined once it has ended.
class CLevelFeed : public QObject {
    Q_OBJECT
public:
    explicit CLevelFeed(MeasureLevels measure, QObject* parent = nullptr);
    ~CLevelFeed() override;

    // Measures `path`, after stopping the measurement in progress.
    void Start(const std::string& path);
    // Stops the measurement in progress and forgets the levels.
    void Clear();
    // The levels so far: nullptr until the measurement has said the song's
    // shape, and after Clear() or a failure.
    std::shared_ptr<const SongLevels> Levels() const { return m_levels; }
    bool Measuring() const { return m_job != nullptr; }

    // How often the window's thread takes what has been measured.
    static constexpr int kPollMs = 100;

signals:
    // More levels are known, or the levels went.
    void Changed();

private:
    struct Job;
    void Poll();
    void Retire();

    MeasureLevels m_measure;
    std::shared_ptr<Job> m_job;
    std::jthread m_thread;
    std::vector<std::pair<std::shared_ptr<Job>, std::jthread>> m_retired;
    std::shared_ptr<SongLevels> m_levels;
    QTimer m_poll;
};

}  // namespace ui
