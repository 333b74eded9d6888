#pragma once

#include <span>
#include <vector>

namespace loudness {

// The gating behind EBU R128's figures, over K-weighted mean squares that
// libebur128 computed, done as libebur128 does it (its absolute gate at
// -70 LUFS, relative gates 10 and 20 LU down, its percentiles), so that
// blocks from several pieces or songs can be gated together.

// Integrated loudness (LUFS) of 400 ms block energies; -inf when none
// passes the gates.
double IntegratedLoudness(std::span<const std::vector<double>* const> blocks);

// Loudness range (LU) of 3 s window energies; 0 when none passes.
double LoudnessRange(std::span<const std::vector<double>* const> windows);

// The mean square behind a loudness libebur128 reports.
double LoudnessToEnergy(double lufs);

}  // namespace loudness
