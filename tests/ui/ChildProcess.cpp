/*
 * Runs helper processes for UI tests. Child spawns a program in a new process group with an
 * adjusted environment and optional stderr file; Wait polls it for an exit code, and Terminate and
 * the destructor signal the whole group. XServer starts Xvfb through Child and reads back the
 * display number it picks through a pipe. OnPath asks the shell whether a tool can be found.
 */
#include "ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <thread>

#include "TestSupport.h"

extern char** environ;

using namespace std::chrono_literals;

bool OnPath(const std::string& tool)
{
    // command -v exits 0 only when the shell finds the name.
    return RunCommand("command -v " + tool) == 0;
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
             const std::string& stderrPath)
{
    // Every inherited variable named in extraEnv is dropped, so an entry with an empty value
    // unsets it rather than setting it empty.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (!extraEnv.count(kv.substr(0, kv.find('='))))
            env.push_back(kv);
    }
    for (const auto& [k, v] : extraEnv)
        if (!v.empty())
            env.push_back(k + "=" + v);
    // The pointer arrays borrow from argv and env, which stay alive until posix_spawnp has
    // returned.
    std::vector<char*> a, e;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env)
        e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child lead a new group whose id equals its pid, which kill(-m_pid, ...)
    // relies on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File descriptor 2 is reopened on the file in append mode; otherwise stderr is inherited.
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // On failure m_pid is -1, and the destructor and Terminate then do nothing.
    if (posix_spawnp(&m_pid, a[0], &actions, &attr, a.data(), e.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

Child::~Child()
{
    if (m_pid <= 0 || m_exited)
        return;
    // The whole group: what the child started goes with it.
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

int Child::Wait(std::chrono::milliseconds timeout)
{
    if (m_exited)
        return -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            // Exits from signals map to 128 plus the signal number, for example 137 for SIGKILL
            // (9); -1 means no exit within the timeout or one already reaped.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // A zero timeout polls exactly once without sleeping.
        if (timeout > 0ms)
            std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

void Child::Terminate(std::chrono::milliseconds grace)
{
    if (m_pid <= 0 || m_exited)
        return;
    ::kill(-m_pid, SIGTERM);
    // If the group outlasts the grace period, SIGKILL follows and up to five seconds are spent
    // reaping.
    if (Wait(grace) == -1) {
        ::kill(-m_pid, SIGKILL);
        Wait(5s);
    }
}

XServer::XServer()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    m_server = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-nolisten", "unix", "-noreset"},
        std::map<std::string, std::string>{});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads until a newline arrives; each poll waits up to ten seconds, and a timeout, error or
    // EOF ends the loop early. Closing the parent's copy of the write end is what lets EOF arrive
    // if Xvfb dies.
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Without a full line m_display stays empty; "99\n" would become ":99".
    if (number.find('\n') != std::string::npos)
        m_display = ":" + number.substr(0, number.find('\n'));
}
