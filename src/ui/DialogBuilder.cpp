#include "ui/DialogBuilder.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

#include <cmath>

#include "ui/FileArguments.h"
#include "ui/GroupFrame.h"
#include "ui/PositionBar.h"

namespace ui {

namespace {
// Where a control without a text of its own (the trackbar) keeps the
// template's text.
constexpr const char* kTemplateTextProperty = "templateText";
}  // namespace

DialogUnits DialogUnits::ForFont(const QFont& font)
{
    const QFontMetrics fm(font);
    const int alphabet = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return DialogUnits{(alphabet / 26 + 1) / 2, fm.height()};
}

QRect DialogUnits::ToPixels(const QRect& dlu) const
{
    auto x = [this](int v) { return static_cast<int>(std::lround(v * baseX / 4.0)); };
    auto y = [this](int v) { return static_cast<int>(std::lround(v * baseY / 8.0)); };
    return QRect(x(dlu.x()), y(dlu.y()), x(dlu.width()), y(dlu.height()));
}

QSize DialogUnits::ToPixels(const QSize& dlu) const
{
    return ToPixels(QRect(QPoint(0, 0), dlu)).size();
}

QFont DialogFont(const DialogTemplate& t)
{
    const QStringList installed = QFontDatabase::families();
    QStringList families;
    for (const QString& f : t.fontFamilies) {
        if (installed.contains(f, Qt::CaseInsensitive))
            families << f;
    }
    QFont font;
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPointSize(t.fontPointSize);
    return font;
}

QString FromDialogText(const std::string& text)
{
    QString s = DisplayText(text);
    s.replace("\r\n", "\n");
    return s;
}

namespace {

// A check box template gives the box one line of text in height, less than
// the toolkit's indicator square on some styles, which then loses its top and
// bottom edges. The square is made no taller than the box.
class CFittedIndicatorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) && widget && widget->height() > 0)
            return std::min(size, widget->height());
        return size;
    }
};

QWidget* CreateControl(QWidget* parent, const ControlTemplate& c, const QRect& px, const std::map<int, QIcon>& icons)
{
    QString text = c.text;
    text.replace("\r\n", "\n");
    if (c.kind == "button") {
        auto* b = new QPushButton(text, parent);
        if (c.HasStyle("BS_FLAT")) {
            // Flat: a single-line frame and no bevel. Qt's own flat button
            // has no frame at all and would read as plain text.
            b->setFlat(true);
            b->setStyleSheet("QPushButton { border: 1px solid palette(shadow); background: palette(button); padding: 0 2px; }"
                             "QPushButton:hover { background: palette(light); }"
                             "QPushButton:pressed { background: palette(midlight); }"
                             "QPushButton:focus { border: 1px solid palette(highlight); }"
                             "QPushButton:disabled { border-color: palette(mid); color: palette(mid); }");
        }
        // No button is the default: Enter belongs to IDOK wherever the focus is.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    }
    if (c.kind == "edit") {
        auto* e = new QLineEdit(text, parent);
        e->setFrame(c.HasStyle("WS_BORDER"));
        // A file dropped on a box is meant for the window, not typed in.
        e->setAcceptDrops(false);
        return e;
    }
    if (c.kind == "checkbox") {
        auto* b = new QCheckBox(text, parent);
        auto* style = new CFittedIndicatorStyle;
        style->setParent(b);
        b->setStyle(style);
        return b;
    }
    if (c.kind == "group") {
        auto* g = new CGroupFrame(text, parent);
        // A group box only frames its neighbours: it takes no clicks or focus
        // and lies beneath them.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->setFocusPolicy(Qt::NoFocus);
        return g;
    }
    if (c.kind == "trackbar") {
        auto* s = new CPositionBar(parent);
        s->setProperty(kTemplateTextProperty, text);
        s->setTickPosition(c.HasStyle("TBS_NOTICKS") ? QSlider::NoTicks : QSlider::TicksBelow);
        return s;
    }
    if (c.kind == "icon") {
        auto* l = new QLabel(parent);
        const auto it = icons.find(text.mid(1).toInt());
        if (!text.startsWith('#') || it == icons.end())
            throw TemplateError(("icon control refers to unknown icon " + text).toStdString());
        const int side = std::min(px.width(), px.height());
        l->setPixmap(it->second.pixmap(side, side));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    }
    // static
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment((c.HasStyle("SS_RIGHT") ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    // A static wraps its words, but one a single line high has no second line
    // to show: it is laid out as one line, which is cheaper to repaint on
    // every timer tick.
    l->setWordWrap(px.height() >= 2 * QFontMetrics(parent->font()).height());
    return l;
}

}  // namespace

std::map<int, QWidget*> BuildControls(QWidget* parent, const DialogTemplate& t, const DialogUnits& units,
                                      const std::map<int, QIcon>& icons)
{
    std::map<int, QWidget*> byId;
    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> groups;
    for (const ControlTemplate& c : t.controls) {
        const QRect px = units.ToPixels(c.rect);
        QWidget* w = CreateControl(parent, c, px, icons);
        w->setObjectName(c.name);
        w->setGeometry(px);
        w->setEnabled(!c.HasStyle("WS_DISABLED"));
        if (!c.accessibleName.isEmpty())
            w->setAccessibleName(c.accessibleName);
        // Every control but a group box paints its own background, so a
        // label the timers rewrite repaints alone, not the group box and the
        // dialog beneath it.
        if (c.kind != "group")
            w->setAutoFillBackground(true);
        if (c.kind == "group")
            groups.push_back(w);
        else if (c.HasStyle("WS_TABSTOP") || c.kind == "button" || c.kind == "checkbox" || c.kind == "edit") {
            w->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop)
                QWidget::setTabOrder(previousTabStop, w);
            previousTabStop = w;
        } else {
            w->setFocusPolicy(Qt::NoFocus);
        }
        if (c.id != -1) {
            if (!byId.emplace(c.id, w).second)
                throw TemplateError(QString("control id %1 appears twice").arg(c.id).toStdString());
        }
    }
    for (QWidget* g : groups)
        g->lower();
    return byId;
}

QString ControlText(const QWidget* control)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(control))
        return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(control))
        return e->text();
    if (auto* g = qobject_cast<const QGroupBox*>(control))
        return g->title();
    if (auto* l = qobject_cast<const QLabel*>(control))
        return l->text();
    return control->property(kTemplateTextProperty).toString();
}

void SetControlText(QWidget* control, const QString& text)
{
    QString t = text;
    t.replace("\r\n", "\n");
    if (auto* b = qobject_cast<QAbstractButton*>(control))
        b->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(control))
        e->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(control))
        g->setTitle(t);
    else if (auto* l = qobject_cast<QLabel*>(control))
        l->setText(t);
    else
        control->setProperty(kTemplateTextProperty, t);
}

}  // namespace ui
