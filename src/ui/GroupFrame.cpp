#include "GroupFrame.h"

#include <QPainter>

CGroupFrame::CGroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void CGroupFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    const int top = fm.height() / 2;
    const QRect frame = rect().adjusted(0, top, -1, -1);
    // Etched: a dark line with a light one just inside and below it.
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.adjusted(1, 1, 0, 0));

    if (title().isEmpty())
        return;
    const int indent = fm.averageCharWidth() * 3 / 2;
    const int textWidth = std::min(fm.horizontalAdvance(title()) + 4, std::max(0, width() - 2 * indent));
    const QRect text(indent, 0, textWidth, fm.height());
    p.fillRect(text, palette().brush(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(text.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(title(), Qt::ElideNone, text.width()));
}
