#pragma once

#include "edit/EditPlan.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <optional>

namespace molvik {

// A style's colours and title face.
struct StylePalette {
    QColor backdrop;
    QColor text;
    QColor accent;
};
StylePalette paletteOf(EditStyle style);

// The faces of the cards. Sizes are whole pixels, so a point is a pixel on
// any canvas; a canvas of another resolution would lose the letter spacing.
enum class CardFace { bold, condensedBlack, serif };
CardFace titleFaceOf(EditStyle style);
QFont cardFont(CardFace face, int pixelSize, double letterSpacing);
// Adds the faces to the application's fonts, once; cardFont() does it
// on first use.
void loadCardFaces();

// The title card's words in lines, and the sizes they are set and placed at.
struct CardLayout {
    QStringList lines;
    int fontSize = 0;  // the size the lines were measured at
    int placeSize = 0; // the size their spacing is placed with
};
// Pure: width(text, size) is the typographic width of text at that size.
CardLayout layoutCard(const QString& text, EditStyle style, QSizeF size,
                      const std::function<double(const QString&, int)>& width);

// The still artwork of one output size and style; each image is drawn once
// and the compositor only moves, turns and fades it. Throws EditIssue.
struct FrameArt {
    QSizeF size;
    EditStyle style = EditStyle::tour;

    bool portrait() const { return size.width() < size.height(); }

    QImage backdrop() const;
    // (W + 768) × (H + 768), placed at (−384, −384).
    QImage decoration() const;
    QImage title(const QString& text) const;
    // 104 pixels high; none for a blank label.
    std::optional<QImage> tag(const QString& label, int index) const;

    static constexpr int kMargin = 384;
    static constexpr int kTagHeight = 104;
};

} // namespace molvik
