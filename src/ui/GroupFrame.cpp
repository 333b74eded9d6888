/*
 * Paints CGroupFrame by hand. paintEvent draws the etched border and then the title. The title's
 * text and place come from DisplayedTitle and TitleRect, so what is drawn matches what callers
 * measure.
 */
#include "ui/GroupFrame.h"

#include <QPainter>

#include "ui/Legibility.h"

namespace ui {

CGroupFrame::CGroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void CGroupFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    // The top line runs through the middle of the title's line height, so the title sits across
    // it.
    const int top = fm.height() / 2;
    const QRect frame = rect().adjusted(0, top, -1, -1);
    // Etched: a dark line with a light one just inside and below it.
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.adjusted(1, 1, 0, 0));

    if (title().isEmpty())
        return;
    const QString shown = DisplayedTitle();
    const QRect text = TitleRect();
    // Filling the title's box with the window colour hides the frame line behind the text.
    p.fillRect(text, palette().brush(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(text.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

QString CGroupFrame::DisplayedTitle() const
{
    const QFontMetrics fm(font());
    const int indent = fm.averageCharWidth() * 3 / 2;
    // Leaves an indent of 1.5 average character widths on each side plus 4 pixels of padding. With
    // a width of 6 the indent is 9, so a 200-pixel frame gives 178.
    return ElideFileCaption(title(), fm, std::max(0, width() - 2 * indent - 4));
}

QRect CGroupFrame::TitleRect() const
{
    const QFontMetrics fm(font());
    const int indent = fm.averageCharWidth() * 3 / 2;
    const QString shown = DisplayedTitle();
    // The 4 extra pixels are the 2 on each side that paintEvent takes off again before drawing the
    // text.
    return QRect(indent, 0, shown.isEmpty() ? 0 : fm.horizontalAdvance(shown) + 4, fm.height());
}

}  // namespace ui
