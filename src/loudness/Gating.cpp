/*
 * Gates mean-square energies the way libebur128 does, pooling the blocks of any number of songs.
 * Integrated loudness takes two passes: an absolute gate, then a relative gate set from the mean
 * of what passed. The range sorts the gated window energies and takes the loudness gap between two
 * percentiles. The energy-to-LUFS conversion and its inverse carry the same -0.691 offset.
 */
#include "loudness/Gating.h"

#include <algorithm>
#include <cmath>

namespace loudness {

namespace {

// libebur128's own conversions and gates, so that a song measured here
// reads as libebur128 would read it in one piece.
double EnergyToLoudness(double energy)
{
    // An energy of 1.0 gives -0.691 LUFS, and 0.1 gives -10.691.
    return 10 * (std::log(energy) / std::log(10.0)) - 0.691;
}

// This is the energy whose loudness is -70 LUFS.
const double kAbsoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
constexpr double kIntegratedRelativeGate = 0.1;  // -10 LU
constexpr double kRangeRelativeGate = 0.01;      // -20 LU

}  // namespace

double IntegratedLoudness(std::span<const std::vector<double>* const> blocks)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (const std::vector<double>* song : blocks)
        for (const double energy : *song)
            if (energy >= kAbsoluteGate) {
                sum += energy;
                ++count;
            }
    if (count == 0)
        return -HUGE_VAL;
    // The gate is the mean energy of the blocks that passed, times 0.1. A mean of 0.01 (-20.691
    // LUFS) sets the gate at 0.001, 10 LU lower.
    const double relative = sum / double(count) * kIntegratedRelativeGate;
    sum = 0.0;
    count = 0;
    for (const std::vector<double>* song : blocks)
        for (const double energy : *song)
            if (energy >= kAbsoluteGate && energy >= relative) {
                sum += energy;
                ++count;
            }
    // When no block clears both gates, the result is -inf, as when none cleared the first.
    return count == 0 ? -HUGE_VAL : EnergyToLoudness(sum / double(count));
}

double LoudnessRange(std::span<const std::vector<double>* const> windows)
{
    std::vector<double> gated;
    for (const std::vector<double>* song : windows)
        for (const double energy : *song)
            if (energy >= kAbsoluteGate)
                gated.push_back(energy);
    if (gated.empty())
        return 0.0;
    std::sort(gated.begin(), gated.end());
    double power = 0.0;
    for (const double energy : gated)
        power += energy;
    const double relative = power / double(gated.size()) * kRangeRelativeGate;
    // The energies are sorted, so this is the first one at or above the relative gate.
    const std::size_t first = std::size_t(std::lower_bound(gated.begin(), gated.end(), relative) - gated.begin());
    const std::size_t size = gated.size() - first;
    if (size == 0)
        return 0.0;
    // Indices are rounded over the gated part. With 21 energies, the high one is at 20*0.95+0.5 =
    // 19.5, so 19, and the low one at 20*0.1+0.5 = 2.5, so 2.
    const double high = gated[first + std::size_t(double(size - 1) * 0.95 + 0.5)];
    const double low = gated[first + std::size_t(double(size - 1) * 0.1 + 0.5)];
    return EnergyToLoudness(high) - EnergyToLoudness(low);
}

double LoudnessToEnergy(double lufs)
{
    // This undoes EnergyToLoudness: -0.691 LUFS gives 1.0.
    return std::exp((lufs + 0.691) / 10.0 * std::log(10.0));
}

}  // namespace loudness
