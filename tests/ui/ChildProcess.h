#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

// True when `tool` is on the PATH.
bool OnPath(const std::string& tool);

// A child process in a process group of its own, killed with everything it
// started, if still running, when the object goes. Its environment is the
// test's with `extraEnv` laid over it; an empty value removes the variable.
// `stderrPath`, when given, receives its standard error.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
          const std::string& stderrPath = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    // Waits up to `timeout` for the exit; the exit status, or -1 on timeout.
    int Wait(std::chrono::milliseconds timeout);
    bool Running() { return !m_exited && Wait(std::chrono::milliseconds(0)) == -1; }
    // Asks the group to end (SIGTERM), as a service manager does, and kills
    // it if it has not ended within `grace`.
    void Terminate(std::chrono::milliseconds grace);

private:
    pid_t m_pid = -1;
    bool m_exited = false;
};

// An X server of our own on a display number it picks itself.
class XServer {
public:
    XServer();
    const std::string& Display() const { return m_display; }

private:
    std::unique_ptr<Child> m_server;
    std::string m_display;
};
