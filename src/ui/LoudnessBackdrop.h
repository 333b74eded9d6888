#pragma once

#include <QBrush>
#include <QColor>
#include <QPalette>

#include <cstdint>
#include <optional>
#include <vector>

namespace ui {

// What the position bar draws behind its groove: the song's level over its
// length, a quiet backdrop, and the marked range shaded. Geometry and
// colours only; CPositionBar paints them.

// The song's level, one value per 10 ms step: step k holds samples
// [k × rate ÷ 100, (k + 1) × rate ÷ 100), as the loudness map counts them.
// The value is the step's RMS in dBFS, or NaN while it is not measured.
struct SongLevels {
    int sampleRate = 0;
    std::uint64_t samples = 0;
    std::vector<float> rmsDb;

    // The song's length as the levels count it, in ms.
    double LengthMs() const { return sampleRate ? double(samples) * 1000.0 / sampleRate : 0.0; }
};

// Where the song lies along the bar, in the bar's own x (logical pixels).
// The thumb's centre is at `zeroX` for 0 s and at `lastX` for the range's
// maximum, `maxSec` (whole seconds): a moment of the song is drawn under the
// thumb's centre when the thumb stands at that moment. Nothing is drawn
// outside [left, right], the groove's ends.
struct BarTrack {
    double zeroX = 0;
    double lastX = 0;
    int maxSec = 0;
    double left = 0;
    double right = 0;
};

// x of the song's moment `ms` (a song `totalMs` long), clamped to the
// groove. The last part of a second past the range's maximum lies beyond
// the thumb's last place, up to the groove's end. A bar whose range is 0 s
// (a song shorter than a second) spreads the song over the groove.
double XAtMs(const BarTrack& track, double ms, std::uint32_t totalMs);
// The moment under x, not clamped: the inverse of XAtMs inside the groove.
double MsAtX(const BarTrack& track, double x, std::uint32_t totalMs);

// The level under each of `count` columns of `width` pixels from `firstX`:
// the power mean of the steps whose moments fall in the column (the step
// at its middle when the column is narrower than a step), in dBFS; NaN
// where the column holds no part of the song or a step not measured yet.
std::vector<float> ColumnLevels(const SongLevels& levels, const BarTrack& track, std::uint32_t totalMs,
                                double firstX, double width, int count);

// The share of the room beside the groove a level fills: 0 at kFloorDb and
// below, 1 at kTopDb and above. The room is a few pixels, so the scale spans
// what music's 10 ms levels mostly span, from a quiet intro to a loud master.
inline constexpr float kFloorDb = -48.0f;
inline constexpr float kTopDb = -6.0f;
double LevelHeight(float db);

// The part of the bar shaded for the marked range [startMs, endMs): from
// x0 to x1.
struct Span {
    double x0 = 0;
    double x1 = 0;
};
Span MarkedSpan(const BarTrack& track, std::uint32_t startMs, std::uint32_t endMs, std::uint32_t totalMs);

// The backdrop's colours, taken from the palette's roles so that a theme's
// own choices hold: the level in the quietest role that still shows on the
// window (a stronger one where the theme has no quiet one), the range shaded
// with a tint of the selection's colour and the level inside it half way
// between the level's colour and the selection's, so that neither reads as
// the groove's played part, which some styles fill with the selection's
// colour. A high-contrast theme, which has no shades between its window and
// its text, gets no blends: the range is hatched in the selection's colour
// and the level inside it is that colour.
struct BackdropColours {
    QColor level;
    QColor markedLevel;
    QBrush markedBand;
};
BackdropColours BackdropColoursFor(const QPalette& palette, bool enabled);

// The least contrast with the window the level must have to show; of the
// roles that reach it, the level takes the quietest, so it stays a backdrop.
inline constexpr double kLevelContrast = 1.4;
// The least contrast of the marked level with the marked range's tint.
inline constexpr double kMarkedContrast = 1.4;

}  // namespace ui
