#include "platform/Symbols.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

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

QString cacheKey(const QString& name, int size, const QColor& color, qreal ratio)
{
    return name + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + QString::number(color.rgba(), 16)
        + QLatin1Char('|') + QString::number(ratio);
}

} // namespace

QStringList Symbols::names()
{
    return table();
}

bool Symbols::has(const QString& name)
{
    return table().contains(name);
}

QString Symbols::resource(const QString& name)
{
    if (!has(name))
        return {};
    return kFolder + name + QStringLiteral(".svg");
}

QPixmap Symbols::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    const QString path = resource(name);
    if (path.isEmpty() || size <= 0)
        return {};
    static QHash<QString, QPixmap> cache;
    const QString key = cacheKey(name, size, color, devicePixelRatio);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    // Dark pixels take the colour, light ones (cut-outs) fade out.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int alpha = qAlpha(px);
            if (alpha == 0)
                continue;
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
