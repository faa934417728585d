/*
 * Supplies the colours, the dark palette, the tinted icons and the text labels used to give
 * widgets one look. Translucent whites are its raw material: palette() flattens them over ink so
 * that its roles hold opaque colours, and applyDark puts that palette on a widget. css carries a
 * colour into a style sheet with its alpha, while symbol and label work it into a pixmap or a
 * text. Apart from one style object shared by the callers of applyDark, no state is kept between
 * calls.
 */
#include "setup/SetupLook.h"

#include <QLabel>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace molvik::look {

QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

QColor ink() { return QColor::fromRgbF(9.0f / 255.0f, 10.0f / 255.0f, 14.0f / 255.0f); }
QColor coral() { return QColor::fromRgbF(1.0f, 0.8f, 9.0f / 255.0f); }
QColor surface() { return white(0.066); }
QColor quiet() { return white(0.63); }
QColor rule() { return white(0.1); }
QColor green() { return QColor::fromRgbF(0.34f, 0.87f, 0.56f); }
QColor pink() { return QColor(255, 69, 110); }
QColor purple() { return QColor(184, 98, 240); }
QColor mint() { return QColor(96, 226, 214); }
QColor orange() { return QColor(255, 152, 20); }

namespace {
// Blends each channel as top * a + bottom * (1 - a) and returns an opaque colour. For surface(),
// red is 1 * 0.066 + 9/255 * 0.934, about 0.099, or 25 of 255.
QColor overInk(const QColor& translucent)
{
    const QColor base = ink();
    const double a = translucent.alphaF();
    auto mix = [a](double top, double bottom) { return float(top * a + bottom * (1.0 - a)); };
    return QColor::fromRgbF(mix(translucent.redF(), base.redF()), mix(translucent.greenF(), base.greenF()),
                            mix(translucent.blueF(), base.blueF()));
}
} // namespace

QPalette palette()
{
    QPalette p;
    const QColor card = overInk(surface());
    const QColor raised = overInk(white(0.12));
    const QColor dim = overInk(white(0.35));
    // Active and Inactive get the same colours, so a window keeps its look when it loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, ink());
        p.setColor(group, QPalette::WindowText, Qt::white);
        p.setColor(group, QPalette::Base, card);
        p.setColor(group, QPalette::AlternateBase, raised);
        p.setColor(group, QPalette::Text, Qt::white);
        p.setColor(group, QPalette::Button, card);
        p.setColor(group, QPalette::ButtonText, Qt::white);
        p.setColor(group, QPalette::BrightText, coral());
        p.setColor(group, QPalette::Highlight, coral());
        p.setColor(group, QPalette::HighlightedText, Qt::black);
        p.setColor(group, QPalette::Link, coral());
        p.setColor(group, QPalette::PlaceholderText, overInk(quiet()));
        p.setColor(group, QPalette::ToolTipBase, raised);
        p.setColor(group, QPalette::ToolTipText, Qt::white);
        p.setColor(group, QPalette::Light, raised);
        p.setColor(group, QPalette::Midlight, raised);
        p.setColor(group, QPalette::Mid, overInk(rule()));
        p.setColor(group, QPalette::Dark, ink().darker(150));
    }
    // The disabled group is only partly filled: roles not set here keep the values of the
    // default-constructed palette.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    p.setColor(QPalette::Disabled, QPalette::Window, ink());
    p.setColor(QPalette::Disabled, QPalette::Base, card);
    p.setColor(QPalette::Disabled, QPalette::Button, card);
    p.setColor(QPalette::Disabled, QPalette::Highlight, coral().darker(160));
    return p;
}

void applyDark(QWidget* widget)
{
    // Created once and shared, because setStyle does not take ownership; a new style for each call
    // would never be freed. If Fusion is unavailable the pointer is null and the widget keeps its
    // style.
    static QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (fusion)
        widget->setStyle(fusion);
    widget->setPalette(palette());
    widget->setAutoFillBackground(true);
}

// Uses the drawing as a stencil: dark areas take the tint, white areas turn transparent. A missing
// or unrenderable resource gives a null pixmap.
QPixmap symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    const QString path = QStringLiteral(":/molvik/symbols/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path))
        return {};
    // Asks for device pixels: size 16 at a ratio of 1.5 requests 24.
    const int px = qRound(size * devicePixelRatio);
    // ARGB32 is not premultiplied, so the tint's channels can be written below without scaling
    // them by alpha.
    QImage image = QIcon(path).pixmap(QSize(px, px)).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Opaque grey 51 has darkness 0.8, which with an opaque tint gives alpha 204. Pixels
            // that were transparent stay so.
            const double darkness = 1.0 - qGray(p) / 255.0;
            const int alpha = qRound(qAlpha(p) * darkness * color.alphaF());
            line[x] = qRgba(color.red(), color.green(), color.blue(), alpha);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// Alpha is written as a fraction with three decimals, so white(0.1) becomes
// rgba(255,255,255,0.100). QString::number ignores the locale, which keeps the decimal separator a
// point.
QString css(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QLabel* label(const QString& text, QWidget* parent, int pixelSize, QFont::Weight weight, const QColor& color,
              bool wrap)
{
    auto* l = new QLabel(text, parent);
    // Plain text keeps Qt from reading markup into strings that arrive from elsewhere, such as
    // error details.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    l->setFont(f);
    QPalette pal = l->palette();
    // Without a group argument this sets all three groups, so the label keeps its colour when
    // disabled.
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    l->setWordWrap(wrap);
    return l;
}

} // namespace molvik::look
