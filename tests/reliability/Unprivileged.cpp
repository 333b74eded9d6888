/*
 * Drops test work to an ordinary user through four helpers: a root check, a setpriv command
 * prefix, a copy of a file that any user may read and run, and a forked child that switches uid
 * and returns a string through a pipe.
 */
#include "Unprivileged.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

bool CanSwitchUser()
{
    return ::geteuid() == 0;
}

std::string AsUserPrefix(uid_t uid)
{
    // Root gets an empty prefix, so the command runs as it is.
    if (uid == 0)
        return "";
    const std::string id = std::to_string(uid);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
}

std::string CopyForAnyUser(const std::string& file, const std::string& folder)
{
    namespace fs = std::filesystem;
    const std::string copy = (fs::path(folder) / fs::path(file).filename()).string();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

ChildOutcome RunInChildAs(uid_t uid, const std::function<std::string()>& work)
{
    ChildOutcome outcome;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return outcome;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Groups are cleared and the gid is set while still root, with the uid changed last, since
        // afterward no further change is permitted; exit 125 marks a failed drop.
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                         ::setresuid(uid, uid, uid) != 0))
            ::_exit(125);
        const std::string result = work();
        // write may take only part of the buffer, so the loop resumes at done.
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(pipeFds[1], result.data() + done, result.size() - done);
            if (n <= 0)
                ::_exit(124);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    // read returns 0 only once every write end is closed, which is why the parent closes its own
    // copy first.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal maps above 128; SIGKILL, for example, gives 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}
