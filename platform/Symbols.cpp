#include "platform/Symbols.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace molvik {

namespace {

// Each name is also the file name of its icon under ":/molvik/symbols/".
const QStringList& table()
{
    static const QStringList names = {
        QStringLiteral("accessibility"),
        QStringLiteral("arrow.clockwise"),
        QStringLiteral("arrow.down.circle"),
        QStringLiteral("bell"),
        QStringLiteral("camera"),
        QStringLiteral("camera.viewfinder"),
        QStringLiteral("checkmark"),
        QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("checkmark.shield.fill"),
        QStringLiteral("checkmark.square.fill"),
        QStringLiteral("chevron.down"),
        QStringLiteral("chevron.right"),
        QStringLiteral("clock"),
        QStringLiteral("desktopcomputer"),
        QStringLiteral("display"),
        QStringLiteral("display.and.arrow.down"),
        QStringLiteral("doc.on.doc"),
        QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("eye"),
        QStringLiteral("eye.slash"),
        QStringLiteral("folder"),
        QStringLiteral("gearshape"),
        QStringLiteral("hand.raised"),
        QStringLiteral("info.circle"),
        QStringLiteral("internaldrive"),
        QStringLiteral("keyboard"),
        QStringLiteral("link"),
        QStringLiteral("lock"),
        QStringLiteral("lock.shield"),
        QStringLiteral("lock.shield.fill"),
        QStringLiteral("macbook.and.iphone"),
        QStringLiteral("macwindow"),
        QStringLiteral("menubar.arrow.up.rectangle"),
        QStringLiteral("menubar.rectangle"),
        QStringLiteral("mic"),
        QStringLiteral("mic.slash"),
        QStringLiteral("note.text"),
        QStringLiteral("pause.circle.fill"),
        QStringLiteral("pause.fill"),
        QStringLiteral("person.crop.circle"),
        QStringLiteral("phone.badge.waveform"),
        QStringLiteral("play.fill"),
        QStringLiteral("power"),
        QStringLiteral("questionmark.circle"),
        QStringLiteral("record.circle"),
        QStringLiteral("rectangle.inset.filled"),
        QStringLiteral("rectangle.stack"),
        QStringLiteral("slider.horizontal.3"),
        QStringLiteral("speaker.wave.2"),
        QStringLiteral("square.and.arrow.up"),
        QStringLiteral("stop.circle"),
        QStringLiteral("stop.circle.fill"),
        QStringLiteral("text.alignleft"),
        QStringLiteral("thermometer.sun"),
        QStringLiteral("trash"),
        QStringLiteral("video"),
        QStringLiteral("video.fill"),
        QStringLiteral("viewfinder"),
        QStringLiteral("waveform"),
        QStringLiteral("waveform.circle.fill"),
        QStringLiteral("waveform.path.ecg"),
        QStringLiteral("xmark"),
        QStringLiteral("xmark.circle"),
    };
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
    return QStringLiteral(":/molvik/symbols/") + name + QStringLiteral(".svg");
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
