#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

#include <map>

#include "ui/DialogTemplate.h"


class QWidget;

namespace ui {

// Dialog units of a font: the average width of its Latin letters and its
// line height, as a dialog manager measures them. A rectangle in dialog units
// maps to pixels by x * baseX / 4 and y * baseY / 8, rounded.
struct DialogUnits {
    int baseX = 0;
    int baseY = 0;

    static DialogUnits ForFont(const QFont& font);
    QRect ToPixels(const QRect& dlu) const;
    QSize ToPixels(const QSize& dlu) const;
};

// The template's font: its face when installed, else the first installed
// fallback (a Song-style CJK face first), else the toolkit's default family;
// the point size is kept in every case.
QFont DialogFont(const DialogTemplate& t);

// Turns a template into child widgets of `parent`, placed in pixels, with
// their first states (enabled, checked, text) and the tab order of the
// template. Returns the widgets by id; controls with id -1 (IDC_STATIC) are
// created but not returned. `icons` resolves an icon control's "#number".
std::map<int, QWidget*> BuildControls(QWidget* parent, const DialogTemplate& t, const DialogUnits& units,
                                      const std::map<int, QIcon>& icons);

// Text of a control of any kind, and setting it (line breaks written "\r\n"
// show as one break).
QString ControlText(const QWidget* control);
void SetControlText(QWidget* control, const QString& text);
QString FromDialogText(const std::string& text);

}  // namespace ui
