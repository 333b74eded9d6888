#pragma once

#include <cstdint>

#include "mp3/ExactCut.h"

namespace fade {

// Which gain reduction each Layer III granule of a cut gets, so that the cut
// fades in from silence and out to silence without re-encoding.
//
// Lowering a granule's global_gain by one step scales its whole spectrum by
// 2^(-1/4), i.e. 1.505 dB. Decoding is linear, so the output is the source's
// output with each granule's contribution scaled. A granule that the decoder
// places at output sample p (the first sample of its 576-sample slot on the
// cut's own timeline, negative for lead-in granules) changes output samples
// p … p + mp3::kGranuleReach - 1 only: its IMDCT overlaps into the next granule's
// slot, and the synthesis filter carries it on for about 500 samples more
// (measured with ffmpeg over 8–48 kHz: the last changed sample is at most
// p + 1,604, i.e. 840–1,030 samples past the slot). The energy it adds is
// centred on about p + 816.
//
// The curve is linear in dB (equal dB per unit time), from kSilenceSteps
// steps down (60.2 dB) to none:
//  - fade-in over output samples [0, fadeIn): a granule is lowered by
//    60.2 dB × (1 − (p + mp3::kGranuleReach) / fadeIn), rounded to whole steps,
//    so every granule it changes stops sounding by the fade's end and the
//    audio from `fadeIn` on is the source's, bit for bit. Every granule that
//    reaches into the first level window [0, windowSamples) — the lead-in
//    granules included — gets the full kSilenceSteps, so the cut starts at
//    least 60 dB below the source.
//  - fade-out over [cutSamples − fadeOut, cutSamples) mirrors it: a granule
//    with p ≥ cutSamples − fadeOut is lowered by 60.2 dB × (p − (cutSamples −
//    fadeOut)) / fadeOut, so the audio before the fade-out is untouched; every
//    granule that reaches into the last level window, and any granule past the
//    end, gets kSilenceSteps.
//  - A granule in both fades takes the larger reduction.
// Steps never go back up during a fade-in nor down during a fade-out, for any
// granule positions, since both terms are monotone in p. With fades of at
// least MinimumFadeSamples, no granule whose sound reaches between the fades
// is changed.
//
// The audible curve (where a granule's energy sits) runs about 830 samples
// ahead of the fade-in's formula and behind the fade-out's: the fade-in is at
// 0 dB about 19 ms (44.1 kHz) before its end, the fade-out starts about
// 19 ms after its start.

inline constexpr int kSilenceSteps = 40;                // 40 × 1.505 dB = 60.2 dB
inline constexpr double kStepDb = 1.5051499783199060;  // 20·log10(2^(1/4))

struct FadeShape {
    std::int64_t cutSamples = 0;    // samples of the cut (per channel)
    std::int64_t fadeIn = 0;        // samples; 0 for no fade-in
    std::int64_t fadeOut = 0;       // samples; 0 for no fade-out
    std::int64_t windowSamples = 0; // the level window (20 ms at the cut's rate)
};

// The fade for a cut of `cutSamples` at `sampleRate`, fades in samples. The
// 20 ms window is rounded to whole samples.
FadeShape MakeFadeShape(std::int64_t cutSamples, int sampleRate, std::int64_t fadeInSamples,
                      std::int64_t fadeOutSamples);

// The shortest fade that can start (or end) in silence and still leave the
// audio beyond it untouched: the level window plus one granule's reach
// (58 ms at 44.1 kHz, 228 ms at 8 kHz). A fade of 0 means none.
std::int64_t MinimumFadeSamples(const FadeShape& shape);

// Steps (0 … kSilenceSteps) to take off every channel's global_gain in the
// granule whose slot starts at output sample `granuleStart`. Pure; 0 for
// every granule when both fades are 0. Callers keep fadeIn + fadeOut ≤
// cutSamples, and each fade 0 or at least MinimumFadeSamples (the command
// line refuses anything else).
int FadeSteps(const FadeShape& shape, std::int64_t granuleStart);

}  // namespace fade
