#pragma once

#include "edit/EditTimeline.h"
#include "edit/FrameArt.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QTransform>

#include <optional>
#include <vector>

namespace molvik {

// A track's display matrix as (a, b, c, d): how its frames are turned to be
// seen upright. The translation plays no part.
struct DisplayMatrix {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
};

// Where the presenter goes at one moment of a layout's cycle.
enum class Shot { presenterFull, screenOnly, sideBySide };

// One image placed in the output, in output pixels with y upwards.
struct Layer {
    enum class Source { background, decoration, opening, ending, tag, screen, presenter, solid };
    Source source = Source::solid;
    qsizetype tag = -1;      // which tag, for Source::tag
    QColor colour;           // for Source::solid, filling the frame
    QTransform placement;    // from the image's y-up pixels to the output
    double opacity = 1;
    std::optional<QRectF> clip; // in output pixels
    double cornerRadius = 0;    // of the clip

    static Layer of(Source source, qsizetype tag = -1)
    {
        Layer layer;
        layer.source = source;
        layer.tag = tag;
        return layer;
    }
    static Layer solidOf(QColor colour)
    {
        Layer layer;
        layer.colour = colour;
        return layer;
    }
};

// Everything one movie's frames are drawn from, fixed when it is made, so
// any number of threads may draw frames at once without a lock.
class FrameInstruction {
public:
    struct Art {
        QImage background;
        QImage decoration;
        std::optional<QImage> opening;
        std::optional<QImage> ending;
        std::vector<std::optional<QImage>> tags; // one per scene
    };

    FrameInstruction(EditTimeline timeline, FrameArt art, Art images, DisplayMatrix transform,
                     std::optional<DisplayMatrix> camera, PresenterLayout layout);

    const EditTimeline& timeline() const { return timeline_; }
    const FrameArt& art() const { return art_; }
    bool hasCamera() const { return camera_.has_value(); }

    // The picture at output time t; source and presenter are the current
    // frames (null when there is none). Throws EditIssue.
    QImage frame(MediaTime t, const QImage* source, const QImage* presenter) const;
    // The same drawn into a picture of the output size (32-bit, any content).
    void frame(MediaTime t, const QImage* source, const QImage* presenter, QImage& into) const;
    // What frame() draws, bottom to top; the sizes are those of the frames.
    std::vector<Layer> layers(MediaTime t, std::optional<QSize> source, std::optional<QSize> presenter) const;

    static double transitionLength(double sceneDuration, EditStyle style);
    static Shot shotAt(PresenterLayout layout, double sinceFirstScene);
    static double tagAlpha(double intoScene, double sceneDuration);
    // Side by side: the screen's rectangle and the presenter's.
    static std::pair<QRectF, QRectF> besideRects(QSizeF output);
    // A frame's size turned upright and the transform from its y-up pixels
    // to that upright extent, with its lower-left corner at the origin.
    static QTransform oriented(QSize frame, DisplayMatrix matrix, QSizeF* extent);

private:
    void paint(const std::vector<Layer>& stack, const QImage* source, const QImage* presenter, QImage& out) const;
    void cardLayers(std::vector<Layer>& out, Layer::Source card, double c, double end, double t) const;
    void sceneLayers(std::vector<Layer>& out, double t, QSize source, std::optional<QSize> presenter) const;

    EditTimeline timeline_;
    FrameArt art_;
    Art images_;
    DisplayMatrix transform_;
    std::optional<DisplayMatrix> camera_;
    PresenterLayout layout_;
};

} // namespace molvik
