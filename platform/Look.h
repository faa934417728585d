#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <Qt>

class QDialog;
class QLabel;
class QLayout;
class QRect;
class QWidget;

namespace molvik::look {

// The look as the module views draw it: the palette's colours and helpers
// for labels, style sheets and symbols.
QColor ink();     // the dark background
QColor coral();   // accent and tint
QColor surface(); // white at 6.6 %: grouped rows, secondary buttons
QColor quiet();   // white at 63 %: secondary text
QColor rule();    // white at 10 %: separators
QColor green();   // the "Allowed" mark and the ready badge
QColor pink();
QColor purple();
QColor mint();
QColor orange();
QColor white(double opacity);

// The dark palette: ink behind, white text, coral highlight.
QPalette palette();
// Palette, Fusion look and dark background on a top-level setup widget.
void applyDark(QWidget* widget);

// A top-level panel that floats above other windows and never takes focus.
inline constexpr Qt::WindowFlags kFloatingPanelFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
// A new dark floating panel without a parent, see-through where it draws
// nothing, titled, placed and on every workspace; the caller owns it.
QWidget* floatingPanel(const QString& title, const QRect& geometry);

// A named symbol at a logical size in a colour, from the application's
// icon resources; null when the application carries no icon of that name.
// Icons are black on transparent: black takes the colour, white inside an
// icon becomes a cut-out.
QPixmap symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 2.0);

// A label of plain text (texts come from the system, never rich text) in
// a pixel size, weight and colour.
QLabel* label(const QString& text, QWidget* parent, int pixelSize, QFont::Weight weight, const QColor& color,
              bool wrap = false);

// Sets a style sheet unless the widget has it already: Qt polishes the
// widget and its children again on every call, changed or not, and views
// restyle on every refresh.
void restyle(QWidget* widget, const QString& sheet);

// Takes a widget out of view and out of its parent at once and deletes it
// once the event in hand has returned: it may hold the button whose click
// asked for it to go, and Qt reads that button after the click.
void discard(QWidget* widget);
// Empties a layout, nested layouts too, discarding its widgets.
void clearLater(QLayout* layout);

// Opens a window-modal dialog over its parent's window and brings it to the
// front: a dialog opened while another window was active can open behind.
void openInFront(QDialog* dialog);

// "rgba(r,g,b,a)" for style sheets.
QString css(const QColor& color);
// A text as a button shows it: a button reads "&" as a mnemonic marker.
QString buttonText(const QString& text);

} // namespace molvik::look
