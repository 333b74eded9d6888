/*
 * Turns a failed step into a one-line CutError: OutputError maps the errno from creating, writing
 * or naming the output, and CheckError wraps what the post-write check found.
 */
#include "mp3/CutError.h"

#include <cerrno>
#include <cstring>

namespace mp3 {

platform::Failure<CutError> OutputError(const std::string& path, int err)
{
    std::string message;
    // Related errno values share one message; any other errno falls back to strerror's text after
    // the path.
    switch (err) {
    case EEXIST: message = path + " already exists; it is never replaced"; break;
    case EACCES:
    case EPERM:
    case EROFS: message = "no permission to write " + path; break;
    case ENOSPC:
    case EDQUOT: message = "no space left to write " + path; break;
    case ENOENT:
    case ENOTDIR: message = "the folder of " + path + " does not exist"; break;
    default: message = "cannot write " + path + ": " + std::strerror(err);
    }
    return platform::Fail(CutError{CutFailure::Output, std::move(message), err});
}

platform::Failure<CutError> CheckError(const std::string& why, const std::string& path)
{
    // The error field stays 0, since a check failure carries no errno.
    return platform::Fail(
        CutError{CutFailure::Check, "the check after writing failed: " + why + "; " + path + " was not kept", 0});
}

}  // namespace mp3
