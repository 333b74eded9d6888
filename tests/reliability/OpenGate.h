#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Holds the first open of a file in one folder until an action has run: a
// deterministic way to make something happen in the middle of a save (the
// output appears, the source vanishes) at the moment the save creates its
// temporary copy. Built on fanotify permission events, which need root.
//
// The action runs on the gate's own thread while the opening thread waits in
// the kernel. It must not open anything in the watched folder itself (that
// open would wait for the gate: a deadlock). Later opens pass untouched.
class OpenGate {
public:
    OpenGate(const std::string& folder, std::function<void()> action);
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    bool active() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }
    // True once the action has run.
    bool fired() const { return m_fired.load(); }

private:
    void Serve();

    int m_fd = -1;
    int m_stop = -1;  // eventfd that ends Serve()
    std::function<void()> m_action;
    std::atomic<bool> m_fired{false};
    std::string m_error;
    std::thread m_thread;
};
