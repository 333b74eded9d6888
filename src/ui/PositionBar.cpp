/*
 * A horizontal QSlider that seeks on release and paints a level backdrop behind its groove. The
 * program's setters block signals. m_held is set on a left press and cleared when Released() is
 * emitted, and while it is set SetPosition does nothing. SetSong, LevelsChanged, SetRange, resizes
 * and style changes only mark the cached columns stale. The next paint rebuilds them through
 * ColumnLevels, paints the band and the levels, then lets the style draw the groove and handle on
 * top.
 */
#include "ui/PositionBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <cmath>

namespace ui {

CPositionBar::CPositionBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setTickPosition(QSlider::NoTicks);
    // With tracking off, dragging does not emit valueChanged until the handle is let go.
    setTracking(false);
}

void CPositionBar::SetRange(int minSec, int maxSec)
{
    // setRange may clamp the value and emit valueChanged; the blocker keeps that from the
    // handlers.
    const QSignalBlocker quiet(this);
    setRange(minSec, maxSec);
    m_columnsValid = false;
}

void CPositionBar::SetPosition(int sec)
{
    if (m_held)
        return;
    const QSignalBlocker quiet(this);
    setValue(sec);
}

void CPositionBar::SetSong(std::uint32_t totalMs, std::shared_ptr<const SongLevels> levels)
{
    m_totalMs = totalMs;
    m_levels = std::move(levels);
    m_columnsValid = false;
    update();
}

void CPositionBar::LevelsChanged()
{
    m_columnsValid = false;
    update();
}

void CPositionBar::SetMarkedRange(std::optional<std::pair<std::uint32_t, std::uint32_t>> ms)
{
    if (ms == m_marked)
        return;
    m_marked = ms;
    update();
}

// The handle's rect is taken with sliderPosition at the minimum and at the maximum, so zeroX and
// lastX follow the style's own thumb travel.
BarTrack CPositionBar::Track() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    auto thumbCentre = [&](int at) {
        opt.sliderPosition = at;
        return QRectF(style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this)).center().x();
    };
    BarTrack track;
    track.zeroX = thumbCentre(minimum());
    track.lastX = thumbCentre(maximum());
    track.maxSec = maximum() - minimum();
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    track.left = groove.left();
    // One past the groove's last pixel, unlike QRect::right(), which is left + width − 1.
    track.right = groove.left() + groove.width();
    return track;
}

void CPositionBar::paintEvent(QPaintEvent* event)
{
    if (m_totalMs == 0) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter painter(this);
    PaintBackdrop(painter);
    // The groove and the thumb as the style draws them, over the backdrop.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != QSlider::NoTicks)
        opt.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);
}

void CPositionBar::PaintBackdrop(QPainter& painter)
{
    const BarTrack track = Track();
    const BackdropColours colours = BackdropColoursFor(palette(), isEnabled());
    // Mirrored about the groove's middle, from the groove's edges (so that a
    // quiet passage shows beside the groove rather than under it) to a
    // pixel short of the bar's edges.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRectF groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const double middle = groove.center().y();
    const double inner = groove.height() / 2.0;
    // A pixel short of the nearer edge, and never inside the groove: a height of 24 with a 4 px
    // groove in the middle gives inner 2 and outer 11.
    const double outer = std::max(inner, std::min(middle, height() - middle) - 1.0);
    std::optional<Span> marked;
    if (m_marked)
        marked = MarkedSpan(track, m_marked->first, m_marked->second, m_totalMs);
    if (marked)
        painter.fillRect(QRectF(marked->x0, middle - outer, marked->x1 - marked->x0, 2 * outer), colours.markedBand);
    if (!m_levels)
        return;

    // One column per device pixel, so that twice the scale draws twice the detail.
    const double ratio = devicePixelRatioF();
    const double firstX = std::floor(track.left * ratio) / ratio;
    const int count = static_cast<int>(std::ceil((track.right - firstX) * ratio));
    // A count that differs, say after a move to a screen of another scale, also rebuilds the
    // columns.
    if (!m_columnsValid || static_cast<int>(m_columns.size()) != count) {
        m_columns = ColumnLevels(*m_levels, track, m_totalMs, firstX, 1.0 / ratio, count);
        m_columnsValid = true;
    }
    for (int i = 0; i < count; ++i) {
        const double share = LevelHeight(m_columns[static_cast<std::size_t>(i)]);
        if (share <= 0)
            continue;
        // With inner 2 and outer 11, a share of 0.5 gives an h of 6.5, so the column is 13 px
        // tall.
        const double h = inner + share * (outer - inner);
        const double x = firstX + i / ratio;
        const bool inMarked = marked && x + 0.5 / ratio >= marked->x0 && x + 0.5 / ratio < marked->x1;
        painter.fillRect(QRectF(x, middle - h, 1.0 / ratio, 2 * h), inMarked ? colours.markedLevel : colours.level);
    }
}

void CPositionBar::resizeEvent(QResizeEvent* event)
{
    m_columnsValid = false;
    QSlider::resizeEvent(event);
}

void CPositionBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange)
        m_columnsValid = false;
    QSlider::changeEvent(event);
}

void CPositionBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_held = true;
    // Set first, so a SetPosition made while the base class handles the press is already ignored.
    QSlider::mousePressEvent(event);
}

void CPositionBar::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class settles the value first, so Released() comes with the handle where it was let
    // go.
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_held) {
        m_held = false;
        emit Released();
    }
}

void CPositionBar::keyPressEvent(QKeyEvent* event)
{
    const int before = value();
    QSlider::keyPressEvent(event);
    // Only a move that changed the value seeks, so Home at the start gives nothing; during a drag,
    // the button's release gives Released() instead.
    if (value() != before && !m_held)
        emit Released();
}

void CPositionBar::wheelEvent(QWheelEvent* event)
{
    const int before = value();
    QSlider::wheelEvent(event);
    if (value() != before && !m_held)
        emit Released();
}

}  // namespace ui
