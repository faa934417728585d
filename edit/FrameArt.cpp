/*
 * Draws the still pictures a video frame is built from: the backdrop, the turning decoration,
 * title cards and scene tags. Each picture is painted on a Canvas, which puts the origin at the
 * lower left, so the geometry here is y-up while the returned images have ordinary top-down rows.
 * Title text first goes through layoutCard, which picks line breaks and a size from measured
 * widths, and title() then sets those lines. Failure to get a usable canvas surfaces as an
 * EditIssue.
 */
#include "edit/FrameArt.h"

#include "voice/UnicodeText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace molvik {

namespace {

const QString kFontFolder = QStringLiteral("/usr/share/fonts/opentype/urw-base35/");

struct Face {
    QString file;
    QString family;
    QString styleName;
};

// The platform's title faces have no free twins here; these come closest.
const Face& faceOf(CardFace face)
{
    static const Face bold{QStringLiteral("NimbusSans-Bold.otf"), QStringLiteral("Nimbus Sans"), QStringLiteral("Bold")};
    static const Face condensed{QStringLiteral("NimbusSansNarrow-Bold.otf"), QStringLiteral("Nimbus Sans Narrow"),
                                QStringLiteral("Bold")};
    static const Face serif{QStringLiteral("C059-Roman.otf"), QStringLiteral("C059"), QStringLiteral("Roman")};
    switch (face) {
    case CardFace::condensedBlack:
        return condensed;
    case CardFace::serif:
        return serif;
    case CardFace::bold:
        break;
    }
    return bold;
}

} // namespace

void loadCardFaces()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto face : {CardFace::bold, CardFace::condensedBlack, CardFace::serif})
            QFontDatabase::addApplicationFont(kFontFolder + faceOf(face).file);
    });
}

namespace {

double widthOf(const QString& text, const QFont& font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

// A canvas cleared to transparent whose painter has the origin at the lower
// left and y upwards; the one place the flip is made.
struct Canvas {
    // Declared before painter so it is destroyed after it; a QPainter must not outlive the image
    // it paints on.
    QImage image;
    QPainter painter;

    Canvas(int width, int height)
        : image(width, height, QImage::Format_ARGB32_Premultiplied)
    {
        if (image.isNull())
            throw EditIssue(QStringLiteral("Couldn’t draw the titles."));
        image.fill(Qt::transparent);
        if (!painter.begin(&image))
            throw EditIssue(QStringLiteral("Couldn’t draw the artwork."));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Together these map y to height − y: on a 104-pixel canvas y = 0 is the bottom edge and y
        // = 104 the top.
        painter.translate(0, height);
        painter.scale(1, -1);
    }

    // Text at a baseline origin in y-up coordinates, scaled about it.
    void text(QPointF origin, const QString& line, const QFont& font, const QColor& colour, double scale = 1)
    {
        painter.save();
        painter.translate(origin);
        // The negative y undoes the canvas flip, which would otherwise draw the glyphs upside
        // down.
        painter.scale(scale, -scale);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QPointF(0, 0), line);
        painter.restore();
    }

    QImage finish()
    {
        // Painting must end before the image leaves; the explicit move is needed because a member
        // is not moved by a plain return.
        painter.end();
        return std::move(image);
    }
};

int pixels(double length)
{
    // Checked before the cast, since converting NaN or a value outside int's range is undefined;
    // the fraction is then dropped, so 1079.6 gives 1079.
    if (!std::isfinite(length) || length < 1 || length > 32768)
        throw EditIssue(QStringLiteral("Couldn’t draw the titles."));
    return int(length);
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

StylePalette paletteOf(EditStyle style)
{
    switch (style) {
    case EditStyle::launch:
        return {QColor(202, 251, 72), QColor(23, 25, 28), QColor(23, 25, 28)};
    case EditStyle::lesson:
        return {QColor(248, 244, 235), QColor(19, 58, 123), QColor(38, 87, 232)};
    case EditStyle::tour:
        break;
    }
    return {QColor(23, 20, 32), QColor(255, 250, 246), QColor(255, 128, 76)};
}

CardFace titleFaceOf(EditStyle style)
{
    switch (style) {
    case EditStyle::launch:
        return CardFace::condensedBlack;
    case EditStyle::lesson:
        return CardFace::serif;
    case EditStyle::tour:
        break;
    }
    return CardFace::bold;
}

QFont cardFont(CardFace face, int pixelSize, double letterSpacing)
{
    loadCardFaces();
    const Face& f = faceOf(face);
    QFont font(f.family);
    font.setStyleName(f.styleName);
    font.setPixelSize(pixelSize);
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    font.setKerning(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Tries sizes from the largest down in steps of 3, wrapping the words greedily at each, and
// returns the first that fits. Blank text gives no lines and sizes of 0.
CardLayout layoutCard(const QString& text, EditStyle style, QSizeF size,
                      const std::function<double(const QString&, int)>& width)
{
    QStringList words = text::whitespaceWords(text);
    if (style == EditStyle::launch)
        for (auto& word : words)
            word = word.toUpper();
    const bool portrait = size.width() < size.height();
    const double widest = size.width() * (portrait ? 0.839 : 0.465);
    CardLayout layout;
    if (words.isEmpty())
        return layout;
    for (int m = style == EditStyle::launch ? 176 : 143; m >= 28; m -= 3) {
        QStringList lines;
        QString current;
        for (const auto& word : words) {
            if (current.isEmpty()) {
                current = word;
                continue;
            }
            const QString joined = current + QLatin1Char(' ') + word;
            if (width(joined, m) > widest) {
                lines.append(current);
                current = word;
            } else {
                current = joined;
            }
        }
        if (!current.isEmpty())
            lines.append(current);
        layout = CardLayout{lines, m, m};
        const auto n = double(lines.size());
        // In portrait at 1920 pixels high the limit is 672: four lines at 143 take 617.76 and
        // pass, five take 772.2 and fail.
        bool accepted = portrait ? (m * n * 1.08 <= 0.35 * size.height() && lines.size() <= 5) : lines.size() <= 3;
        // Wrapping never splits a word, so one too long for the line can only be caught here.
        for (const auto& line : lines)
            accepted = accepted && width(line, m) <= widest;
        if (accepted)
            return layout;
    }
    // Both size sequences end at 29, so text that never fits keeps its lines measured at 29 and is
    // spaced as if at 26; title() then scales down any line that is too wide.
    layout.placeSize = 26;
    return layout;
}

QImage FrameArt::backdrop() const
{
    const int w = pixels(size.width());
    const int h = pixels(size.height());
    Canvas canvas(w, h);
    const auto palette = paletteOf(style);
    QPainter& p = canvas.painter;
    p.fillRect(QRectF(0, 0, w, h), palette.backdrop);
    const double W = size.width();
    const double H = size.height();
    if (style == EditStyle::tour) {
        struct Glow {
            QPointF centre;
            double radius;
            QColor colour;
        };
        const double longest = std::max(W, H);
        const Glow glows[] = {
            {{0.96 * W, 0.10 * H}, 0.95 * longest, QColor(255, 119, 57)},
            {{0.72 * W, 0.90 * H}, 0.65 * longest, QColor(155, 98, 158)},
            {{0, 0.05 * H}, 0.80 * longest, QColor(67, 57, 102)},
        };
        for (const auto& glow : glows) {
            QRadialGradient gradient(glow.centre, glow.radius);
            gradient.setColorAt(0, glow.colour);
            // The outer stop keeps the colour and drops only its alpha, so the glow has no visible
            // edge where its circle ends.
            gradient.setColorAt(1, withOpacity(glow.colour, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(gradient);
            p.drawEllipse(glow.centre, glow.radius, glow.radius);
        }
    } else if (style == EditStyle::lesson) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(QColor(19, 58, 123), 0.12));
        for (double x = 18; x < W; x += 36)
            for (double y = 18; y < H; y += 36)
                p.drawEllipse(QRectF(x, y, 3, 3));
    }
    return canvas.finish();
}

QImage FrameArt::decoration() const
{
    const double W = size.width();
    const double H = size.height();
    // The margin on all four sides keeps the parts that reach past the frame, which can come into
    // view as the image is turned; 1920 × 1080 becomes 2688 × 1848.
    Canvas canvas(pixels(W + 2 * kMargin), pixels(H + 2 * kMargin));
    QPainter& p = canvas.painter;
    p.translate(kMargin, kMargin);
    // cardLayers() turns the image about this same point; if the fractions there and here differ,
    // the motif swings instead of spinning in place.
    p.translate(portrait() ? QPointF(0.73 * W, 0.22 * H) : QPointF(0.85 * W, 0.52 * H));
    constexpr double kDegrees = 180 / std::numbers::pi;
    switch (style) {
    case EditStyle::tour:
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 40; ++i) {
            p.setPen(QPen(withOpacity(QColor(255, 245, 203), 0.17 + 0.009 * i), 3.2));
            p.drawEllipse(QRectF(-452, -255, 904, 510));
            // rotate() takes degrees. Both calls add up over the loop, so each ellipse sits 0.061
            // radians further round and 2 pixels further along the turned axis, while the pen's
            // opacity climbs from 0.17 to 0.521.
            p.rotate(0.061 * kDegrees);
            p.translate(2, 0);
        }
        break;
    case EditStyle::launch:
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 28; ++i) {
            p.fillRect(QRectF(100, -15, 395, 30), QColor(23, 25, 28));
            p.rotate(2 * std::numbers::pi / 28 * kDegrees);
        }
        break;
    case EditStyle::lesson: {
        const QColor blue(38, 87, 232);
        p.setBrush(Qt::NoBrush);
        for (int r = 100; r <= 442; r += 38) {
            const bool thick = r == 214;
            p.setPen(QPen(thick ? blue : withOpacity(blue, 0.45), thick ? 10 : 2));
            p.drawEllipse(QPointF(0, 0), r, r);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawEllipse(QPointF(-214, 0), 36, 36);
        p.drawEllipse(QPointF(0, 366), 17, 17);
        p.drawEllipse(QPointF(252, -200), 23, 23);
        break;
    }
    }
    return canvas.finish();
}

QImage FrameArt::title(const QString& text) const
{
    const auto face = titleFaceOf(style);
    // Spacing scales with the size, −4.576 pixels at 143. The drawing font uses the same formula,
    // or the measured widths would not hold.
    const auto measure = [face](const QString& line, int m) { return widthOf(line, cardFont(face, m, -0.032 * m)); };
    const CardLayout layout = layoutCard(text, style, size, measure);
    Canvas canvas(pixels(size.width()), pixels(size.height()));
    if (layout.lines.isEmpty())
        return canvas.finish();
    const double W = size.width();
    const double H = size.height();
    // The same limit as in layoutCard; the two must change together.
    const double widest = W * (portrait() ? 0.839 : 0.465);
    const double y0 = H * (portrait() ? 0.715 : 0.49);
    const double x = portrait() ? 84 : 127;
    const double m = layout.placeSize;
    const auto n = double(layout.lines.size());
    const QFont font = cardFont(face, layout.fontSize, -0.032 * layout.fontSize);
    const QColor colour = paletteOf(style).text;
    for (qsizetype k = 0; k < layout.lines.size(); ++k) {
        const QString& line = layout.lines[k];
        const double w = widthOf(line, font);
        // Only shrinks, for lines that fit at no size. Widths under 1 are kept from the division.
        const double scale = w < 1 ? std::min(widest, 1.0) : std::min(widest / w, 1.0);
        // Spreads the lines evenly about a baseline 0.34 of the size below y0. Three lines at a
        // placeSize of 100 have baselines at y0 + 74, y0 − 34 and y0 − 142.
        const double y = y0 + m * (0.54 * (n - 1) - 0.34) - 1.08 * m * double(k);
        canvas.text(QPointF(x, y), line, font, colour, scale);
    }
    return canvas.finish();
}

std::optional<QImage> FrameArt::tag(const QString& label, int index) const
{
    if (text::trimmed(label).isEmpty())
        return std::nullopt;
    const QString shown = QString(label).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const double W = size.width();
    int s = 43;
    QFont font = cardFont(CardFace::bold, s, -0.6);
    // One pixel at a time, down to 12 at the least; a 1920-pixel frame allows 1606 for the text.
    while (widthOf(shown, font) > W - 314 && s > 12)
        font = cardFont(CardFace::bold, --s, -0.6);
    const double o = 0.36 * s;
    // Text that met the limit needs at most W − 159, so the W − 144 cap acts only when it is still
    // too wide at 12 pixels; the canvas edge then cuts it.
    const int T = pixels(std::min(widthOf(shown, font) + 155, W - 144));
    const auto palette = paletteOf(style);
    Canvas canvas(T, kTagHeight);
    QPainter& p = canvas.painter;
    p.setPen(Qt::NoPen);
    p.setBrush(palette.backdrop);
    p.drawRoundedRect(QRectF(0, 0, T, kTagHeight), 20, 20);
    p.setBrush(palette.accent);
    p.drawEllipse(QRectF(18, 18, 68, 68));
    const QString number = QString::asprintf("%02d", index + 1);
    canvas.text(QPointF(36, 42), number, cardFont(CardFace::bold, 28, 0), palette.backdrop);
    canvas.text(QPointF(108, 52 - o), shown, font, palette.text);
    return canvas.finish();
}

} // namespace molvik
