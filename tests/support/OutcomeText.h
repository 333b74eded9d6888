#pragma once

#include <string>

// The error `outcome` (a platform::Outcome) failed with, or "" when it
// succeeded: for the checks and messages of a test that expects a refusal,
// which must fail, not end the program, when the step succeeds after all.
template <class Outcome>
std::string ErrorOf(const Outcome& outcome)
{
    return outcome ? std::string() : std::string(outcome.Error());
}
