#pragma once

#include <QColor>
#include <QPalette>

class QApplication;
class QStyle;

namespace molvik {

// The application's colours. The main window is always dark: ink behind,
// white text, coral as the accent, quiet secondary text, surface cards and
// rule lines.
struct Color {
    static const QColor& coral();   // #FFCC09, the warm yellow accent
    static const QColor& ink();     // #090A0E, the window background
    static const QColor& quiet();   // white at 0.63: secondary text and icons
    static const QColor& surface(); // white at 0.066: cards, secondary buttons
    static const QColor& rule();    // white at 0.1: separators, key-cap outlines

    // Tints of the tool switcher besides coral.
    static const QColor& pink();
    static const QColor& purple();
    static const QColor& orange();
    static const QColor& cyan();
    static const QColor& blue();
    static const QColor& mint();

    // A translucent colour laid over ink, for the places Qt wants an opaque
    // brush (palette roles, window backgrounds).
    static QColor overInk(const QColor& translucent);
};

// The dark palette every window of the application uses.
QPalette darkPalette();

// Switches the application to the Fusion style with the dark palette.
void applyDarkAppearance(QApplication& app);

// A new Fusion style whose menu bar overflow arrow is the "chevron.right"
// symbol; the caller owns it.
QStyle* makeDarkStyle();

} // namespace molvik
