/*
 * Helpers for colour contrast and for fitting text into a width. ContrastRatio uses the WCAG
 * relative-luminance formula: sRGB channels are linearised and weighted, then compared as
 * (L1+0.05)/(L2+0.05). Readable uses it to find a disabled text colour, and
 * WithReadableDisabledText applies that to two palette roles. FitLine and ElideFileCaption shrink
 * or elide text until it fits a pixel width.
 */
#include "ui/Legibility.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ui {

namespace {

double Channel(int value)
{
    const double c = value / 255.0;
    // Undoes the sRGB transfer curve on a channel from 0 to 255, giving linear light from 0 to 1.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * Channel(rgb.red()) + 0.7152 * Channel(rgb.green()) + 0.0722 * Channel(rgb.blue());
}

QColor Blend(const QColor& from, const QColor& to, double t)
{
    // t=0 gives `from` and t=1 gives `to`; a channel going from 0 to 255 at t=0.5 gives
    // lround(127.5)=128.
    auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    const QColor f = from.toRgb(), g = to.toRgb();
    return QColor(mix(f.red(), g.red()), mix(f.green(), g.green()), mix(f.blue(), g.blue()));
}

// The colour on the line from `text` to `background` that lies furthest
// towards the background while keeping the minimum contrast.
QColor Readable(const QColor& current, const QColor& text, const QColor& background)
{
    // A colour that already meets the minimum is left as the theme made it.
    if (ContrastRatio(current, background) >= kMinTextContrast)
        return current;
    // The aim can never exceed what the full text colour reaches, so the blend at t=0 always meets
    // it.
    const double aim = std::min(kAimedTextContrast, ContrastRatio(text, background));
    if (aim < kMinTextContrast)
        return text;  // the theme's own text is the best there is
    double lo = 0.0, hi = 1.0;  // lo keeps the contrast, hi does not
    // Twenty halvings narrow t to about one millionth, leaving lo at the furthest blend found to
    // reach the aim.
    for (int i = 0; i < 20; ++i) {
        const double mid = (lo + hi) / 2;
        (ContrastRatio(Blend(text, background, mid), background) >= aim ? lo : hi) = mid;
    }
    // Rounding to whole channel values can cost a little contrast: step back.
    QColor c = Blend(text, background, lo);
    // Steps of 0.01 back towards the text colour, ending at t=0 at the latest, which meets the
    // aim.
    while (ContrastRatio(c, background) < aim && lo > 0) {
        lo = std::max(0.0, lo - 0.01);
        c = Blend(text, background, lo);
    }
    return c;
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette WithReadableDisabledText(const QPalette& palette)
{
    QPalette p = palette;
    // Text is checked on Base (edit fields) and WindowText on Window (labels). Each is measured
    // against the disabled background, and the blend starts from the active text colour.
    for (auto [role, ground] : {std::pair{QPalette::Text, QPalette::Base}, std::pair{QPalette::WindowText, QPalette::Window}}) {
        const QColor background = p.color(QPalette::Disabled, ground);
        p.setColor(QPalette::Disabled, role,
                   Readable(p.color(QPalette::Disabled, role), p.color(QPalette::Active, role), background));
    }
    return p;
}

int MinReadablePixelSize(int pixelSize)
{
    // Five sixths of the size, rounded up, but never below 9: 12 gives 10, and 9 gives 9.
    return std::max(9, (pixelSize * 5 + 5) / 6);
}

FittedLine FitLine(const QString& text, const QFont& font, int width, int minPixelSize, const QString& dropPrefix)
{
    // sized leaves the font untouched at the start size, so it is only set in pixels once it
    // shrinks.
    const int start = QFontInfo(font).pixelSize();
    auto sized = [&](int px) {
        QFont f = font;
        if (px != start)
            f.setPixelSize(px);
        return f;
    };
    auto tryFit = [&](const QString& t) -> std::optional<FittedLine> {
        // If minPixelSize is not below start, only the start size is tried.
        for (int px = start; px >= std::min(start, minPixelSize); --px) {
            const QFont f = sized(px);
            if (QFontMetrics(f).horizontalAdvance(t) <= width)
                return FittedLine{t, f};
        }
        return std::nullopt;
    };
    if (auto fit = tryFit(text))
        return *fit;
    const QString shorter =
        !dropPrefix.isEmpty() && text.startsWith(dropPrefix) ? text.mid(dropPrefix.size()) : text;
    if (shorter != text) {
        if (auto fit = tryFit(shorter))
            return *fit;
    }
    const QFont smallest = sized(std::min(start, minPixelSize));
    // Last resort: the smallest allowed size, with the text (without the prefix when it had one)
    // elided in the middle.
    return FittedLine{QFontMetrics(smallest).elidedText(shorter, Qt::ElideMiddle, width), smallest};
}

QString ElideFileCaption(const QString& caption, const QFontMetrics& fm, int width)
{
    if (fm.horizontalAdvance(caption) <= width)
        return caption;
    const qsizetype open = caption.indexOf('[');
    // Right elision is used when there is no '[', the caption does not end in ']', or the brackets
    // hold nothing.
    if (open < 0 || !caption.endsWith(']') || open + 1 >= caption.size() - 1)
        return fm.elidedText(caption, Qt::ElideRight, width);
    const QString head = caption.left(open + 1);
    const QString name = caption.mid(open + 1, caption.size() - open - 2);
    const int room = width - fm.horizontalAdvance(head) - fm.horizontalAdvance(QStringLiteral("]"));
    if (room <= fm.horizontalAdvance(QChar(0x2026)))
        return fm.elidedText(caption, Qt::ElideRight, width);
    // "Song [long file name.mp3]" keeps "Song [" and "]", eliding only the name in its middle to
    // fit the room left.
    return head + fm.elidedText(name, Qt::ElideMiddle, room) + "]";
}

}  // namespace ui
