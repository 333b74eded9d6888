#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// Running work as an ordinary user. Root ignores file permissions, so a test
// of an unwritable folder or an unreadable file only means something when the
// save runs as someone else. Switching users needs root; tests skip otherwise.

// User ids with no account behind them but "nobody"; the kernel does not care.
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kOtherUser = 65533;

// True when this process may switch to another user.
bool CanSwitchUser();

// A shell prefix that runs the rest of the command line as `uid` (group
// `uid`, no supplementary groups); "" for root.
std::string AsUserPrefix(uid_t uid);

// A copy of `file` in `folder`, readable and runnable by anyone, for work
// done as another user: the build tree may lie where an ordinary user cannot
// enter (a clone in root's home, mode 700). `folder` itself must be open to
// that user. Returns the copy's path; throws when the copy fails.
std::string CopyForAnyUser(const std::string& file, const std::string& folder);

struct ChildOutcome {
    int status = -1;     // exit status, or 128 + signal number
    std::string output;  // what `work` returned
};

// Forks, drops to `uid` (group `uid`, no supplementary groups) and runs
// `work` in the child; its result comes back through a pipe. With uid 0 the
// child keeps root. The child never returns into the test.
ChildOutcome RunInChildAs(uid_t uid, const std::function<std::string()>& work);
