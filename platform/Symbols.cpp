#include "platform/Symbols.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <utility>

namespace molvik {

namespace {

const QString kFolder = QStringLiteral(":/molvik/symbols/");

// The symbols are the icons in the resource folder, each file named after its
// symbol, so an icon is added by adding its file.
const QStringList& table()
{
    static const QStringList names = [] {
        QStringList found;
        for (const QString& file : QDir(kFolder).entryList({QStringLiteral("*.svg")}, QDir::Files))
            found << file.chopped(4);
        found.sort();
        return found;
    }();
    return names;
}

// One drawn symbol: a name at a size in pixels, and its tint.
struct Key {
    QString name;
    int pixels;
    QRgb color;
    qreal ratio;
    bool operator==(const Key&) const = default;
};

size_t qHash(const Key& key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.pixels, key.color, key.ratio);
}

// The icon as its file draws it, at a size in pixels: one drawing serves
// every tint of that size.
const QImage& drawn(const QString& name, int pixels)
{
    static QHash<std::pair<QString, int>, QImage> images;
    const std::pair<QString, int> key(name, pixels);
    if (auto it = images.constFind(key); it != images.constEnd())
        return *it;
    QImage image;
    QSvgRenderer renderer(Symbols::resource(name));
    if (renderer.isValid()) {
        image = QImage(pixels, pixels, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    return *images.insert(key, image);
}

} // namespace

QStringList Symbols::names()
{
    return table();
}

bool Symbols::has(const QString& name)
{
    const QStringList& names = table();
    return std::binary_search(names.begin(), names.end(), name);
}

QString Symbols::resource(const QString& name)
{
    if (!has(name))
        return {};
    return kFolder + name + QStringLiteral(".svg");
}

QPixmap Symbols::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    if (size <= 0)
        return {};
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    static QHash<Key, QPixmap> cache;
    const Key key{name, pixels, color.rgba(), devicePixelRatio};
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    if (!has(name))
        return {};

    const QImage& source = drawn(name, pixels);
    if (source.isNull())
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    // Dark pixels take the colour, light ones (cut-outs) fade out.
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = from[x];
            const int alpha = qAlpha(px);
            if (alpha == 0) {
                line[x] = px;
                continue;
            }
            // Unpremultiplied lightness of the drawn pixel.
            const int light = qGray(px);
            const double ink = (1.0 - double(light) / 255.0) * (double(alpha) / 255.0) * color.alphaF();
            line[x] = qRgba(color.red(), color.green(), color.blue(), qBound(0, qRound(ink * 255.0), 255));
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}

QIcon Symbols::icon(const QString& name, const QColor& color, const QColor& disabled)
{
    QIcon icon;
    for (int size : {16, 24, 32}) {
        icon.addPixmap(pixmap(name, size, color), QIcon::Normal);
        icon.addPixmap(pixmap(name, size, disabled), QIcon::Disabled);
    }
    return icon;
}

} // namespace molvik
