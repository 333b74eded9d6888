#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QFontMetrics;

namespace ui {


// Keeping the window's texts readable: disabled text with enough contrast,
// and one-line texts that never lose part of a glyph to their box.

// WCAG contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The lowest contrast disabled text may have (WCAG AA for body text), and
// the contrast aimed at: small smoothed glyphs draw their thin strokes
// lighter than their colour, so the colour itself keeps some room.
inline constexpr double kMinTextContrast = 4.5;
inline constexpr double kAimedTextContrast = 6.0;

// `palette` with its disabled Text (edit boxes) and WindowText (labels) moved
// from the toolkit's faint grey towards the active text colour until they
// reach kAimedTextContrast on the disabled Base and Window (a colour already
// at kMinTextContrast is kept). Disabled text stays lighter than enabled text
// wherever the theme allows it.
QPalette WithReadableDisabledText(const QPalette& palette);

// A one-line text and the font to draw it with.
struct FittedLine {
    QString text;
    QFont font;
};

// Fits `text` into `width` pixels without cutting a glyph: in `font` when it
// fits, else in smaller sizes down to `minPixelSize`; else with `dropPrefix`
// taken off its front, again from `font` down; else elided in the middle at
// the smallest size.
FittedLine FitLine(const QString& text, const QFont& font, int width, int minPixelSize, const QString& dropPrefix);

// The smallest pixel size a shrunk line may take for a font of `pixelSize`:
// five sixths of it, and never under 9 pixels.
int MinReadablePixelSize(int pixelSize);

// `caption` as it fits `width` pixels: unchanged when it fits; otherwise the
// part between the first '[' and a final ']' (a file name) is elided in the
// middle, keeping its head and its extension, the text before it and the ']'.
// A caption of another shape is elided at its end.
QString ElideFileCaption(const QString& caption, const QFontMetrics& fm, int width);

}  // namespace ui
