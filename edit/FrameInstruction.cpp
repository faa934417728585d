/*
 * Computes and paints the output frame for a given time. layers() decides between the opening
 * card, a scene and the ending card and returns a bottom-to-top stack of layers with their
 * opacity, clip and placement; paint() then draws that stack. Placements are worked out in output
 * pixels with y upwards, and paint() alone turns them into Qt's downward rows. The motion depends
 * on the time and on members the drawing leaves unchanged, so frames can be drawn in any order.
 */
#include "edit/FrameInstruction.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace molvik {

namespace {

// How a style moves: the transition and the card's fade-in are in seconds, the entrance offset in
// pixels, the turn rate in radians per second, and the screen scale is a share of the largest size
// that fits.
struct StyleMotion {
    double longestTransition;
    double screenScale;
    double cardFadeIn;
    double entranceOffset;
    double turnRate;
};

StyleMotion motionOf(EditStyle style)
{
    switch (style) {
    case EditStyle::launch:
        return {0.12, 0.897, 0.29, 100, -0.18};
    case EditStyle::lesson:
        return {0.27, 1.0, 0.48, 38, 0.09};
    case EditStyle::tour:
        break;
    }
    return {0.42, 0.923, 0.48, 38, 0.09};
}

const QColor kLessonBackdrop = QColor::fromRgbF(0.03f, 0.04f, 0.07f);
const QColor kBesideBackdrop = QColor::fromRgbF(0.056f, 0.055f, 0.073f);

// QTransform's own methods put each new step before the earlier ones, so a point meets these calls
// from the last to the first: pivot to the origin, scale, turn, back.
QTransform about(QPointF pivot, double radians, double scale)
{
    QTransform t;
    t.translate(pivot.x(), pivot.y());
    t.rotateRadians(radians);
    t.scale(scale, scale);
    t.translate(-pivot.x(), -pivot.y());
    return t;
}

// Scales an extent about its centre to fit in (or, with fill, cover) rect
// and centres it there.
QTransform placedIn(QSizeF extent, const QRectF& rect, bool fill, QRectF* placed = nullptr)
{
    // 1000 × 500 into 600 × 600 gives a scale of 0.6 when fitting and 1.2 when filling. The extent
    // must not have a zero side.
    const double sx = rect.width() / extent.width();
    const double sy = rect.height() / extent.height();
    const double scale = fill ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size = extent * scale;
    const QPointF corner = rect.center() - QPointF(size.width() / 2, size.height() / 2);
    if (placed)
        *placed = QRectF(corner, size);
    return QTransform::fromScale(scale, scale) * QTransform::fromTranslate(corner.x(), corner.y());
}

QTransform translated(double dx, double dy)
{
    return QTransform::fromTranslate(dx, dy);
}

// A picture already scaled to within a pixel of the size it is drawn at is
// copied to the nearest whole pixel, centred where it was: resampling it
// again costs most of a frame's drawing and only softens it.
QTransform unscaledNearby(const QTransform& world, QSize image)
{
    if (world.type() != QTransform::TxScale || world.m11() <= 0 || world.m22() <= 0)
        return world;
    const QSizeF drawn(image.width() * world.m11(), image.height() * world.m22());
    // A picture 1920 wide drawn at 1919.5 is copied; at 1919 it is still resampled.
    if (std::abs(drawn.width() - image.width()) >= 1 || std::abs(drawn.height() - image.height()) >= 1)
        return world;
    const QPointF centre = world.map(QPointF(image.width() / 2.0, image.height() / 2.0));
    return QTransform::fromTranslate(std::round(centre.x() - image.width() / 2.0),
                                     std::round(centre.y() - image.height() / 2.0));
}

} // namespace

FrameInstruction::FrameInstruction(EditTimeline timeline, FrameArt art, Art images, DisplayMatrix transform,
                                   std::optional<DisplayMatrix> camera, PresenterLayout layout)
    : timeline_(std::move(timeline))
    , art_(art)
    , images_(std::move(images))
    , transform_(transform)
    , camera_(camera)
    , layout_(layout)
{
}

double FrameInstruction::transitionLength(double sceneDuration, EditStyle style)
{
    return std::min(0.24 * sceneDuration, motionOf(style).longestTransition);
}

// p is in seconds since the first scene began. The cutaway pattern repeats every 15 s and the
// montage every 9 s, so p = 20 falls at 5 and at 2, both showing the screen only.
Shot FrameInstruction::shotAt(PresenterLayout layout, double p)
{
    switch (layout) {
    case PresenterLayout::beside:
        return Shot::sideBySide;
    case PresenterLayout::cutaway:
        return std::fmod(p, 15) < 3.4 ? Shot::presenterFull : Shot::screenOnly;
    case PresenterLayout::montage: {
        const double q = std::fmod(p, 9);
        if (q < 1.55)
            return Shot::presenterFull;
        if (q < 3.8)
            return Shot::screenOnly;
        return q < 7.15 ? Shot::sideBySide : Shot::screenOnly;
    }
    }
    return Shot::screenOnly;
}

double FrameInstruction::tagAlpha(double v, double d)
{
    // For a 5 s scene the tag appears from 0.34 s, is full from 0.56 s to 3.45 s and is gone at
    // 3.7 s. Outside that span the result is zero or negative, which the caller skips.
    const double appear = (v - std::min(0.17 * d, 0.34)) / 0.22;
    const double vanish = (std::min(d - 0.1, 3.7) - v) * 4;
    return std::min({appear, vanish, 1.0});
}

std::pair<QRectF, QRectF> FrameInstruction::besideRects(QSizeF output)
{
    const double W = output.width();
    const double H = output.height();
    if (W < H)
        return {QRectF(0.035 * W, 0.5 * H, 0.93 * W, 0.465 * H), QRectF(0.035 * W, 0.036 * H, 0.93 * W, 0.442 * H)};
    return {QRectF(0.034 * W, 0.06 * H, 0.66 * W, 0.88 * H), QRectF(0.716 * W, 0.06 * H, 0.25 * W, 0.88 * H)};
}

QTransform FrameInstruction::oriented(QSize frame, DisplayMatrix m, QSizeF* extent)
{
    // The frame turned by (a, −b, −c, d), then moved so its extent starts at 0.
    const QTransform turn(m.a, -m.b, -m.c, m.d, 0, 0);
    // For a, b, c, d = 0, 1, −1, 0 a 1920 × 1080 frame maps to x from 0 to 1080 and y from −1920
    // to 0; the shift of 1920 brings it back to the origin with an extent of 1080 × 1920.
    const QRectF bounds = turn.mapRect(QRectF(QPointF(0, 0), QSizeF(frame)));
    if (extent)
        *extent = bounds.size();
    return turn * translated(-bounds.left(), -bounds.top());
}

void FrameInstruction::cardLayers(std::vector<Layer>& out, Layer::Source card, double c, double end, double t) const
{
    const StyleMotion motion = motionOf(art_.style);
    // Both curves are cubic. In the tour style at c = 0.24, fi is 0.875 and the text is 4.75
    // pixels below its place; once it is fully in, 0.12 s before the end, fo is 0.125, which fades
    // it to 0.875 and lifts it 3 pixels.
    const double fi = 1 - std::pow(std::max(1 - c / motion.cardFadeIn, 0.0), 3);
    const double fo = std::pow(std::max(1 - (end - t) / 0.24, 0.0), 3);
    const double u = motion.entranceOffset * (fi - 1);
    const double W = art_.size.width();
    const double H = art_.size.height();
    const QPointF pivot = art_.portrait() ? QPointF(W * 0.73, H * 0.22) : QPointF(W * 0.85, H * 0.52);
    // Starts at 0.87; the fade-in adds 0.12 and each second 0.028 until 4 s, ending at 1.102.
    const double k = 0.87 + 0.12 * fi + 0.028 * std::min(c, 4.0);
    Layer decoration = Layer::of(Layer::Source::decoration);
    decoration.placement = translated(-FrameArt::kMargin, -FrameArt::kMargin) * about(pivot, motion.turnRate * c, k);
    out.push_back(decoration);
    Layer text = Layer::of(card);
    text.opacity = std::max(fi - fo, 0.0);
    text.placement = art_.style == EditStyle::launch ? translated(u, 24 * fo) : translated(0, u + 24 * fo);
    out.push_back(text);
}

void FrameInstruction::sceneLayers(std::vector<Layer>& out, double t, QSize source,
                                   std::optional<QSize> presenter) const
{
    const auto& scenes = timeline_.scenes();
    const StyleMotion motion = motionOf(art_.style);
    const double W = art_.size.width();
    const double H = art_.size.height();
    const QRectF frame(0, 0, W, H);

    // The last scene that has started wins, so at a cut the new scene shows; a time before the
    // first start falls to scene 0. This relies on the starts being in ascending order.
    size_t i = 0;
    for (size_t n = 0; n < scenes.size(); ++n)
        if (scenes[n].start.seconds() <= t)
            i = n;
    const double s = scenes.empty() ? 0 : scenes[i].start.seconds();
    const double d = scenes.empty() ? 0 : scenes[i].duration.seconds();
    const double e = s + d;
    const double v = std::max(t - s, 0.0);
    const double L = transitionLength(d, art_.style);
    // Without a card before it, the first scene shows at full strength from its first frame; the
    // last one likewise fades out only into an ending card.
    const bool hasOpening = images_.opening.has_value();
    // A scene without length (never one that passed validation) shows at once.
    const double fi = (i > 0 || hasOpening) && L > 0 ? std::min(v / L, 1.0) : 1.0;
    const double fo = L > 0 ? std::max(e - t, 0.0) / L : 1.0;
    const bool fadesOut = (i + 1 < scenes.size() || images_.ending.has_value()) && fo < 1;
    const double b = fadesOut ? std::min(fi, fo) : std::min(fi, 1.0);
    const double x = fadesOut ? fo : 1;
    const double alpha = 1 - (1 - b) * (1 - b);

    if (art_.style == EditStyle::lesson)
        out.push_back(Layer::solidOf(kLessonBackdrop));
    else
        out.push_back(Layer::of(Layer::Source::background));

    QSizeF extent;
    const QTransform upright = oriented(source, transform_, &extent);
    const bool launch = art_.style == EditStyle::launch;
    // Only launch zooms: 4 % over the first 4 s, with up to 1.4 % more while the scene is faded.
    const double z = launch ? 1 + 0.04 * std::min(v / 4, 1.0) + 0.014 * (1 - b) * (1 - b) : 1;
    const double scale = z * motion.screenScale * std::min(H / extent.height(), W / extent.width());
    // Enters from the right and leaves to the left: 0.12 W at the start, where x = 1 and fi = 0,
    // and −0.12 W at the end of a scene that fades out, where x = 0 and fi = 1.
    const double m = launch ? 0.12 * W * (x - fi) : 0;
    Layer screen = Layer::of(Layer::Source::screen);
    screen.opacity = alpha;
    screen.placement = upright * translated(-extent.width() / 2, -extent.height() / 2)
                       * QTransform::fromScale(scale, scale) * translated(W / 2 + m, H / 2);

    Shot shot = Shot::screenOnly;
    if (camera_ && presenter) {
        // Counted from the first scene, not the current one, so the shot pattern runs on across
        // cuts.
        const double sinceFirst = t - (scenes.empty() ? 0 : scenes.front().start.seconds());
        shot = shotAt(layout_, sinceFirst);
    }
    if (shot == Shot::screenOnly) {
        out.push_back(screen);
    } else {
        QSizeF cameraExtent;
        const QTransform cameraUpright = oriented(*presenter, *camera_, &cameraExtent);
        Layer person = Layer::of(Layer::Source::presenter);
        person.opacity = alpha;
        if (shot == Shot::presenterFull) {
            // Cropping to cover is for a wide picture in a frame that is not portrait; any other
            // is fitted whole over the backdrop.
            const bool fill = W >= H && cameraExtent.width() > cameraExtent.height();
            person.placement = cameraUpright * placedIn(cameraExtent, frame, fill);
            if (fill)
                person.clip = frame;
            out.push_back(person);
        } else {
            const auto [screenRect, personRect] = besideRects(art_.size);
            out.push_back(Layer::solidOf(kBesideBackdrop));
            QRectF placed;
            // placed is where the fitted picture really lies, so the rounded corners cut the
            // picture and not empty space in screenRect. This placement replaces the earlier one,
            // so the launch zoom and slide do not apply here.
            screen.placement = upright * placedIn(extent, screenRect, false, &placed);
            screen.clip = placed;
            screen.cornerRadius = 24;
            out.push_back(screen);
            person.placement = cameraUpright * placedIn(cameraExtent, personRect, true);
            person.clip = personRect;
            person.cornerRadius = 28;
            out.push_back(person);
        }
    }

    if (i < images_.tags.size() && images_.tags[i]) {
        const double tagAlphaNow = tagAlpha(v, d);
        if (tagAlphaNow > 0) {
            Layer tag = Layer::of(Layer::Source::tag, qsizetype(i));
            tag.opacity = tagAlphaNow;
            // Rises from up to 27 pixels below its place as it appears and sinks again as it
            // fades.
            tag.placement = translated(0.058 * W, 0.09 * H - 27 * (1 - tagAlphaNow));
            out.push_back(tag);
        }
    }
}

std::vector<Layer> FrameInstruction::layers(MediaTime time, std::optional<QSize> source,
                                            std::optional<QSize> presenter) const
{
    const double t = time.seconds();
    const auto& scenes = timeline_.scenes();
    const double s0 = scenes.empty() ? timeline_.intro() : scenes.front().start.seconds();
    const double sN = scenes.empty() ? s0 : scenes.back().end().seconds();
    std::vector<Layer> out{Layer::of(Layer::Source::background)};
    if (t < s0 && images_.opening) {
        cardLayers(out, Layer::Source::opening, t, s0, t);
        return out;
    }
    if (t >= sN && images_.ending) {
        cardLayers(out, Layer::Source::ending, t - sN, timeline_.length().seconds(), t);
        return out;
    }
    // Checked only after the cards, which need no recorded frame, so a missing one is no error
    // there.
    if (!source)
        throw EditIssue(QStringLiteral("The movie has an unreadable video frame."));
    if (camera_ && !presenter)
        throw EditIssue(QStringLiteral("A presenter frame is missing. Check that both recordings cover the entire cut."));
    out.clear();
    sceneLayers(out, t, *source, presenter);
    return out;
}

QImage FrameInstruction::frame(MediaTime t, const QImage* source, const QImage* presenter) const
{
    QImage out(int(art_.size.width()), int(art_.size.height()), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        throw EditIssue(QStringLiteral("Couldn’t allocate a video frame."));
    frame(t, source, presenter, out);
    return out;
}

void FrameInstruction::frame(MediaTime t, const QImage* source, const QImage* presenter, QImage& out) const
{
    const auto sizeOf = [](const QImage* image) {
        return image && !image->isNull() ? std::optional<QSize>(image->size()) : std::nullopt;
    };
    paint(layers(t, sizeOf(source), sizeOf(presenter)), source, presenter, out);
}

void FrameInstruction::paint(const std::vector<Layer>& stack, const QImage* source, const QImage* presenter,
                             QImage& out) const
{
    const int W = int(art_.size.width());
    const int H = int(art_.size.height());
    // Nothing under an opaque fill of the whole frame shows: drawing starts there.
    const auto firstShown = std::find_if(stack.rbegin(), stack.rend(), [](const Layer& layer) {
        return layer.source == Layer::Source::solid && layer.opacity >= 1 && !layer.clip && layer.colour.alpha() == 255;
    });
    // base() lies one past the layer found. For a side-by-side shot, stacked as backdrop, solid,
    // screen, presenter, drawing starts at the solid.
    const auto begin = firstShown == stack.rend() ? stack.begin() : std::prev(firstShown.base());
    // A backdrop that covers the frame is copied in, not blended over a clear one.
    const bool covered = begin != stack.end() && begin->opacity >= 1 && !begin->clip
                         && ((begin->source == Layer::Source::background && begin->placement.isIdentity()
                              && images_.background.size() == out.size())
                             || begin->source == Layer::Source::solid);
    // Skipped when the first layer overwrites every pixel; otherwise what the caller's image held
    // before would show through.
    if (!covered)
        out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // Output pixels with y upwards.
    const QTransform flip = QTransform::fromScale(1, -1) * QTransform::fromTranslate(0, H);
    for (auto at = begin; at != stack.end(); ++at) {
        const Layer& layer = *at;
        if (layer.opacity <= 0)
            continue;
        painter.setCompositionMode(covered && at == begin ? QPainter::CompositionMode_Source
                                                          : QPainter::CompositionMode_SourceOver);
        painter.setOpacity(std::min(layer.opacity, 1.0));
        // The painter keeps its clip from layer to layer, so a layer without one would inherit the
        // last.
        painter.setClipping(false);
        if (layer.clip) {
            // The clip rectangle is in y-up output pixels and is fixed under this transform; the
            // later change for the image does not move it.
            painter.setWorldTransform(flip);
            QPainterPath path;
            path.addRoundedRect(*layer.clip, layer.cornerRadius, layer.cornerRadius);
            painter.setClipPath(path);
        }
        if (layer.source == Layer::Source::solid) {
            painter.setWorldTransform(flip);
            painter.fillRect(QRectF(0, 0, W, H), layer.colour);
            continue;
        }
        const QImage* image = nullptr;
        switch (layer.source) {
        case Layer::Source::background:
            image = &images_.background;
            break;
        case Layer::Source::decoration:
            image = &images_.decoration;
            break;
        case Layer::Source::opening:
            image = images_.opening ? &*images_.opening : nullptr;
            break;
        case Layer::Source::ending:
            image = images_.ending ? &*images_.ending : nullptr;
            break;
        case Layer::Source::tag:
            image = images_.tags[size_t(layer.tag)] ? &*images_.tags[size_t(layer.tag)] : nullptr;
            break;
        case Layer::Source::screen:
            image = source;
            break;
        case Layer::Source::presenter:
            image = presenter;
            break;
        case Layer::Source::solid:
            break;
        }
        if (!image || image->isNull())
            continue;
        // The image's rows run downwards; its y-up pixels start at the bottom row.
        const QTransform rows = QTransform::fromScale(1, -1) * QTransform::fromTranslate(0, image->height());
        // From image rows to y-up pixels, to the placed position, to the output. The two flips
        // cancel, so an upright picture keeps a positive scale, which unscaledNearby() needs in
        // order to act.
        painter.setWorldTransform(unscaledNearby(rows * layer.placement * flip, image->size()));
        painter.drawImage(QPointF(0, 0), *image);
    }
    painter.end();
}

} // namespace molvik
