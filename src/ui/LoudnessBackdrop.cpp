/*
 * Turns a song's 10 ms levels and the bar's geometry into what CPositionBar paints. XAtMs and
 * MsAtX map moments to x and back, along the thumb's travel or, for a 0 s range, along the whole
 * groove. ColumnLevels walks the pixel columns through MsAtX and power-averages each column's
 * steps, and LevelHeight scales a column's dBFS to a share of the room beside the groove.
 * BackdropColoursFor picks the inks from the palette by contrast. No function keeps state, so each
 * paint can call them afresh.
 */
#include "ui/LoudnessBackdrop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/Legibility.h"

namespace ui {

namespace {

constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

// How the bar maps time: along the thumb's travel, or (a range of 0 s)
// along the whole groove.
bool AlongTheThumb(const BarTrack& t) { return t.maxSec > 0 && t.lastX > t.zeroX; }

// A straight blend per RGB channel, rounded: t = 0 gives `from`, 1 gives `to`, and a channel going
// from 0 to 255 at t = 0.3 gives lround(76.5) = 77.
QColor Mix(const QColor& from, const QColor& to, double t)
{
    auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    const QColor f = from.toRgb(), g = to.toRgb();
    return QColor(mix(f.red(), g.red()), mix(f.green(), g.green()), mix(f.blue(), g.blue()));
}

}  // namespace

double XAtMs(const BarTrack& t, double ms, std::uint32_t totalMs)
{
    double x;
    // With zeroX 10, lastX 110 and maxSec 100, 50 000 ms lands at x 60, while 100 500 ms would be
    // 110.5, past the last thumb place, and is then clamped to the groove.
    if (AlongTheThumb(t))
        x = t.zeroX + ms / (1000.0 * t.maxSec) * (t.lastX - t.zeroX);
    else
        x = t.left + (totalMs ? ms / totalMs : 0.0) * (t.right - t.left);
    return std::clamp(x, t.left, t.right);
}

double MsAtX(const BarTrack& t, double x, std::uint32_t totalMs)
{
    // AlongTheThumb ensures lastX > zeroX, and the groove branch checks its width, so neither
    // branch divides by zero. An x outside the groove gives a moment before 0 or past the end,
    // which ColumnLevels clips.
    if (AlongTheThumb(t))
        return (x - t.zeroX) / (t.lastX - t.zeroX) * 1000.0 * t.maxSec;
    return t.right > t.left ? (x - t.left) / (t.right - t.left) * totalMs : 0.0;
}

std::vector<float> ColumnLevels(const SongLevels& levels, const BarTrack& track, std::uint32_t totalMs,
                                double firstX, double width, int count)
{
    std::vector<float> columns(static_cast<std::size_t>(std::max(count, 0)), kUnknown);
    // The shorter of the two lengths, so columns past either end stay NaN.
    const double songMs = std::min(levels.LengthMs(), double(totalMs));
    const auto steps = static_cast<std::int64_t>(levels.rmsDb.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const double x0 = firstX + double(i) * width;
        // Only what lies inside the groove is drawn.
        const double a = std::max(MsAtX(track, std::max(x0, track.left), totalMs), 0.0);
        const double b = std::min(MsAtX(track, std::min(x0 + width, track.right), totalMs), songMs);
        if (!(b > a))
            continue;
        // Step k covers [10k, 10k + 10) ms, so a = 25 and b = 47 take steps 2 to 4 (first 2, last
        // 5).
        std::int64_t first = static_cast<std::int64_t>(std::floor(a / 10.0));
        std::int64_t last = static_cast<std::int64_t>(std::ceil(b / 10.0));
        if (last - first <= 1) {
            first = static_cast<std::int64_t>(std::floor((a + b) / 20.0));
            last = first + 1;
        }
        // Steps not yet in rmsDb are cut off, and a column lying wholly past them is skipped.
        first = std::clamp<std::int64_t>(first, 0, steps);
        last = std::clamp<std::int64_t>(last, first, steps);
        if (first == last)
            continue;
        double power = 0;
        bool known = true;
        // Stops at the first unmeasured step, leaving the whole column NaN rather than a mean of
        // part of it.
        for (std::int64_t k = first; k < last && known; ++k) {
            const float db = levels.rmsDb[static_cast<std::size_t>(k)];
            known = !std::isnan(db);
            power += std::pow(10.0, db / 10.0);
        }
        if (known)
            columns[i] = static_cast<float>(10.0 * std::log10(power / double(last - first)));
    }
    return columns;
}

double LevelHeight(float db)
{
    if (std::isnan(db))
        return 0.0;
    // Linear in dB: −27 dB gives (−27 + 48) ÷ 42 = 0.5.
    return std::clamp((double(db) - kFloorDb) / (double(kTopDb) - kFloorDb), 0.0, 1.0);
}

Span MarkedSpan(const BarTrack& track, std::uint32_t startMs, std::uint32_t endMs, std::uint32_t totalMs)
{
    return {XAtMs(track, startMs, totalMs), XAtMs(track, endMs, totalMs)};
}

BackdropColours BackdropColoursFor(const QPalette& palette, bool enabled)
{
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    const QColor window = palette.color(group, QPalette::Window);
    const QColor text = palette.color(group, QPalette::WindowText);
    QColor level, strongest = text;
    double levelContrast = 0;
    bool shades = false;  // a role between the window and the text
    for (QPalette::ColorRole role : {QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Light,
                                     QPalette::Shadow, QPalette::WindowText}) {
        const QColor c = palette.color(group, role);
        const double contrast = ContrastRatio(c, window);
        shades = shades || (role != QPalette::WindowText && contrast > 1.1 && contrast < kMinTextContrast);
        // Ink goes the way the text goes: lighter than a dark window, darker
        // than a light one (a shadow on a dark window hardly shows).
        const bool towardsText = ContrastRatio(c, text) < ContrastRatio(window, text);
        if (towardsText && contrast >= kLevelContrast && (!level.isValid() || contrast < levelContrast)) {
            level = c;
            levelContrast = contrast;
        }
    }
    BackdropColours colours;
    // No role reached kLevelContrast in the text's direction, so the level is drawn in the text
    // colour itself.
    colours.level = level.isValid() ? level : strongest;
    QColor highlight = palette.color(group, QPalette::Highlight);
    if (ContrastRatio(highlight, window) < kLevelContrast)
        highlight = text;
    if (shades) {
        // The first pair, from the most muted, whose level stands out on its
        // tint (in a dark theme the blends of a bright selection with the
        // grey and with the window come out alike).
        colours.markedLevel = highlight;
        colours.markedBand = QBrush(Mix(window, highlight, 0.3));
        bool found = false;
        // The found flag keeps the first passing pair; if none passes, the defaults set above
        // stay.
        for (const double towards : {0.5, 0.65, 0.8}) {
            for (const double tint : {0.3, 0.2, 0.12}) {
                const QColor mixed = Mix(colours.level, highlight, towards), band = Mix(window, highlight, tint);
                if (!found && ContrastRatio(mixed, band) >= kMarkedContrast) {
                    colours.markedLevel = mixed;
                    colours.markedBand = QBrush(band);
                    found = true;
                }
            }
        }
    } else {
        colours.markedLevel = highlight;
        colours.markedBand = QBrush(highlight, Qt::BDiagPattern);
    }
    return colours;
}

}  // namespace ui
