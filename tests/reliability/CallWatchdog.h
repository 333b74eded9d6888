#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Turns a stuck call into a clear failure instead of a silent hang: arm it
// around a call, and if the call has not returned within the limit the whole
// process aborts with a message naming the call. Used where a hang would
// otherwise only show up as a test timeout with nothing said.
class CallWatchdog {
public:
    explicit CallWatchdog(std::chrono::milliseconds limit);
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // Arms the watchdog for one call; disarms at scope exit.
    class Scope {
    public:
        Scope(CallWatchdog& dog, std::string what);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallWatchdog& m_dog;
    };

    // The longest any call has taken so far.
    std::chrono::milliseconds longest() const;

private:
    void Watch();

    const std::chrono::milliseconds m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_armed = false;
    std::string m_what;
    std::chrono::steady_clock::time_point m_since;
    std::chrono::milliseconds m_longest{0};
    std::thread m_thread;
};
