/*
 * Draws the bird mark, the word mark, the icon and the header widget from a single vector outline,
 * so a change to the outline reaches all of them. The bitmaps fill that outline with QPainter,
 * while the icon writes it out as SVG path data and can render that SVG back into an image. The
 * outline relies on the odd-even fill rule for its holes, so whatever fills it must keep that
 * rule. The widget fits whichever image it was given into a fixed frame and falls back to bold
 * text without one.
 */
#include "app/Brand.h"

#include "platform/Palette.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QSvgRenderer>

#include <cmath>

namespace molvik {

namespace {

// Returns the outline of a stroke rather than a line, so it can be added to the bird as a cut-out.
// simplified() merges the places where the outline crosses itself; under the odd-even rule those
// would fill in again.
QPainterPath wingStroke(QPointF from, QPointF control, QPointF to)
{
    QPainterPath curve(from);
    curve.quadTo(control, to);
    QPainterPathStroker stroker;
    stroker.setWidth(1.15);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(curve).simplified();
}

// Sets no family, so the name uses the application's default font. The letter spacing is in pixels
// and does not grow with the size.
QFont nameFont(int pixelSize)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    return f;
}

QImage drawBird(const QColor& color, qreal scale)
{
    QImage image(int(std::ceil(22 * scale)), int(std::ceil(18 * scale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.fillPath(Brand::birdPath(), color);
    return image;
}

QImage drawLogo()
{
    // The painter is scaled by hand and the image is told its density only at the end. A ratio set
    // before painting would be applied by QPainter too, doubling the scale.
    constexpr qreal density = 2.0;
    QImage image(int(Brand::logoWidth * density), int(Brand::logoHeight * density), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(density, density);

    // The bird, 34 points tall, centred on the frame's height.
    constexpr qreal birdScale = 34.0 / 18.0;
    painter.save();
    painter.translate(6, (Brand::logoHeight - 18 * birdScale) / 2);
    painter.scale(birdScale, birdScale);
    painter.fillPath(Brand::birdPath(), Color::coral());
    painter.restore();

    painter.setPen(Qt::white);
    painter.setFont(nameFont(29));
    // The name starts 9 points after the bird: 6 + 22 × 34/18 + 9 is about 56.6. The rectangle
    // runs past the image's right edge, which is harmless to left-aligned text that fits.
    const QRectF textRect(6 + 22 * birdScale + 9, 0, Brand::logoWidth, Brand::logoHeight);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Brand::fallbackText());
    image.setDevicePixelRatio(density);
    return image;
}

QString svgNumber(qreal value)
{
    // QString::number ignores the user's locale, so the decimal mark is the point that SVG needs.
    return QString::number(value, 'g', 6);
}

// Path data in SVG's syntax; Qt keeps every curve of a path as cubic pieces.
QString svgPathData(const QPainterPath& path)
{
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // A cubic takes three elements: this one holds the first control point, the next two the
        // second control point and the end. Skipping two more keeps them from being read as points
        // of their own.
        if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            parts << QStringLiteral("C%1 %2 %3 %4 %5 %6")
                         .arg(svgNumber(e.x), svgNumber(e.y), svgNumber(c2.x), svgNumber(c2.y), svgNumber(end.x),
                              svgNumber(end.y));
            i += 2;
        } else if (e.isMoveTo() || e.isLineTo()) {
            parts << QLatin1Char(e.isMoveTo() ? 'M' : 'L') + svgNumber(e.x) + QLatin1Char(' ') + svgNumber(e.y);
        }
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

QByteArray Brand::iconSvg()
{
    // The bird, 22 × 18, at twice its size in the middle of the square.
    const QString svg = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="4.5" y="4.5" width="55" height="55" rx="13" fill="%1" stroke="#ffffff" stroke-opacity="0.1"/>
  <path transform="translate(10 14) scale(2)" fill="%2" fill-rule="evenodd" d="%3"/>
</svg>
)svg");
    return svg.arg(Color::ink().name(), Color::coral().name(), svgPathData(birdPath())).toUtf8();
}

QImage Brand::iconImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(iconSvg());
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QPainterPath Brand::birdPath()
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);

    // Body: up from the left edge in a dome, down the right side, along a
    // flat bottom with rounded corners.
    path.moveTo(0, 10);
    path.cubicTo(0, 4.6, 4.3, 1, 9.7, 1);
    path.cubicTo(13.6, 1, 16, 3.6, 16, 7.2);
    path.lineTo(16, 13);
    // The arc begins where the line ended: the circle's centre is (12, 13) with radius 4, so angle
    // 0 is (16, 13), and −90 degrees leads clockwise to (12, 17).
    path.arcTo(QRectF(8, 9, 8, 8), 0, -90);
    path.lineTo(4, 17);
    path.arcTo(QRectF(0, 9, 8, 8), 270, -90);
    path.closeSubpath();

    // Eye.
    path.addEllipse(QRectF(11, 3.6, 2.6, 2.6));

    // Three wing strokes, each a little lower and further right.
    path.addPath(wingStroke({3.0, 7.4}, {5.4, 10.9}, {10.6, 10.3}));
    path.addPath(wingStroke({3.6, 10.3}, {6.1, 13.5}, {11.8, 12.9}));
    path.addPath(wingStroke({4.8, 13.2}, {7.2, 15.6}, {12.6, 15.1}));

    // Lens: narrow where it meets the body, wide at its rounded outer edge.
    QPainterPath lens;
    // The lens starts at x = 17.25, clear of the body's edge at 16. An overlap would be cut out
    // instead of filled.
    lens.moveTo(17.25, 6.75);
    lens.lineTo(20.5, 4.75);
    lens.quadTo(22, 4.75, 22, 6.5);
    lens.lineTo(22, 11.5);
    lens.quadTo(22, 13.25, 20.5, 13.25);
    lens.lineTo(17.25, 11.25);
    lens.closeSubpath();
    path.addPath(lens);
    return path;
}

const std::optional<QImage>& Brand::bird()
{
    static const std::optional<QImage> image = [] {
        QImage drawn = drawBird(Color::coral(), 4.0);
        drawn.setDevicePixelRatio(4.0);
        return std::optional<QImage>(drawn);
    }();
    return image;
}

const std::optional<QImage>& Brand::logo()
{
    static const std::optional<QImage> image = std::optional<QImage>(drawLogo());
    return image;
}

Brand::Brand(QWidget* parent, qreal scale)
    : Brand(logo(), parent, scale)
{
}

Brand::Brand(std::optional<QImage> logo, QWidget* parent, qreal scale)
    : QWidget(parent)
    , m_logo(std::move(logo))
    , m_scale(scale)
{
    // A null image counts as no image, so showsImage() and paintEvent agree on the bold name.
    if (m_logo && m_logo->isNull())
        m_logo.reset();
    setAccessibleName(fallbackText());
    setFixedSize(sizeHint());
}

QSize Brand::sizeHint() const
{
    return {int(std::ceil(logoWidth * m_scale)), int(std::ceil(logoHeight * m_scale))};
}

void Brand::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Draw in the 165 × 55 frame, scaled about the widget's centre.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(m_scale, m_scale);
    painter.translate(-logoWidth / 2.0, -logoHeight / 2.0);
    const QRectF frame(0, 0, logoWidth, logoHeight);

    if (m_logo) {
        const QSizeF natural = m_logo->deviceIndependentSize();
        // Only the proportions matter here: an image of any size is shrunk or enlarged until it
        // touches the frame, then centred.
        QSizeF fitted = natural.scaled(frame.size(), Qt::KeepAspectRatio);
        const QRectF target(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.drawImage(target, *m_logo);
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(nameFont(24));
    painter.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, fallbackText());
}

} // namespace molvik
