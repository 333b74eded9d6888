#pragma once

// Internal to the exact cut (ExactCut.h is its interface): how a step of the
// cut fails. Every step returns a CutOutcome, so a failure travels one way,
// complete with its kind and its message from where it was found.

#include <string>

#include "mp3/ExactCut.h"
#include "platform/Outcome.h"

namespace mp3 {

struct CutError {
    CutFailure kind = CutFailure::Source;
    std::string message;  // one line, as the user reads it
    int error = 0;        // the errno, for CutFailure::Output
};

template <class T>
using CutOutcome = platform::Outcome<T, CutError>;

inline platform::Failure<CutError> RangeError(std::string message)
{
    return platform::Fail(CutError{CutFailure::Range, std::move(message), 0});
}

inline platform::Failure<CutError> SourceError(std::string message)
{
    return platform::Fail(CutError{CutFailure::Source, std::move(message), 0});
}

// The output at `path` could not be created, written or named: errno `err`.
platform::Failure<CutError> OutputError(const std::string& path, int err);

// The written output at `path` did not hold what the check looked for.
platform::Failure<CutError> CheckError(const std::string& why, const std::string& path);

}  // namespace mp3
