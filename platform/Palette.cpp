/*
 * Builds the application's dark look: fixed colours, a palette made from them and a Fusion-based
 * style, which applyDarkAppearance() installs together. Some colours are white at low opacity,
 * meant to be painted over ink; the palette needs opaque brushes, so darkPalette() passes those
 * through Color::overInk() first. Each colour is a function-local static, built on first call and
 * handed out by reference for the rest of the run.
 */
#include "platform/Palette.h"

#include "platform/Symbols.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>

namespace molvik {

namespace {
QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}
} // namespace

const QColor& Color::coral()
{
    // Being built on first call, it can be used even while another file's globals are being
    // initialised; the other colours work the same way.
    static const QColor c = QColor::fromRgbF(1.0f, 0.8f, 9.0f / 255.0f);
    return c;
}

const QColor& Color::ink()
{
    static const QColor c = QColor::fromRgbF(9.0f / 255.0f, 10.0f / 255.0f, 14.0f / 255.0f);
    return c;
}

const QColor& Color::quiet()
{
    static const QColor c = white(0.63);
    return c;
}

const QColor& Color::surface()
{
    static const QColor c = white(0.066);
    return c;
}

const QColor& Color::rule()
{
    static const QColor c = white(0.1);
    return c;
}

const QColor& Color::pink()
{
    static const QColor c(255, 69, 110);
    return c;
}

const QColor& Color::purple()
{
    static const QColor c(184, 98, 240);
    return c;
}

const QColor& Color::orange()
{
    static const QColor c(255, 152, 20);
    return c;
}

const QColor& Color::cyan()
{
    static const QColor c(92, 206, 250);
    return c;
}

const QColor& Color::blue()
{
    static const QColor c(28, 134, 255);
    return c;
}

const QColor& Color::mint()
{
    static const QColor c(96, 226, 214);
    return c;
}

// Source-over blending on an opaque ink, channel by channel: the colour counts by its alpha, ink
// by the rest. surface() is white at 0.066, so its red becomes 255 * 0.066 + 9 * 0.934, about 25,
// and the whole colour about (25, 26, 30). The result is built without an alpha, which makes it
// opaque; an already opaque colour comes back unchanged.
QColor Color::overInk(const QColor& translucent)
{
    const QColor& base = ink();
    const double a = translucent.alphaF();
    auto mix = [a](double top, double bottom) { return top * a + bottom * (1.0 - a); };
    return QColor::fromRgbF(float(mix(translucent.redF(), base.redF())),
                            float(mix(translucent.greenF(), base.greenF())),
                            float(mix(translucent.blueF(), base.blueF())));
}

QPalette darkPalette()
{
    QPalette p;
    const QColor text = Qt::white;
    const QColor card = Color::overInk(Color::surface());
    // Alpha 30 of 255 is about 0.12, which gives roughly (38, 39, 42), a step lighter than card.
    const QColor raised = Color::overInk(QColor(255, 255, 255, 30));
    const QColor quiet = Color::overInk(Color::quiet());
    const QColor dim = Color::overInk(QColor(255, 255, 255, 90));

    // Active and Inactive get identical colours, so a window does not change its look when it
    // loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, Color::ink());
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, card);
        p.setColor(group, QPalette::AlternateBase, raised);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, card);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Color::coral());
        p.setColor(group, QPalette::Highlight, Color::coral());
        p.setColor(group, QPalette::HighlightedText, Qt::black);
        p.setColor(group, QPalette::Link, Color::coral());
        p.setColor(group, QPalette::LinkVisited, Color::coral());
        p.setColor(group, QPalette::PlaceholderText, quiet);
        p.setColor(group, QPalette::ToolTipBase, raised);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Light, raised);
        p.setColor(group, QPalette::Midlight, raised);
        p.setColor(group, QPalette::Mid, Color::overInk(Color::rule()));
        p.setColor(group, QPalette::Dark, Color::ink().darker(150));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    // The loop above leaves the Disabled group out, so a role that must look right on disabled
    // widgets needs its own line here. Backgrounds stay as they are; text turns dim and the
    // highlight darker.
    p.setColor(QPalette::Disabled, QPalette::Window, Color::ink());
    p.setColor(QPalette::Disabled, QPalette::Base, card);
    p.setColor(QPalette::Disabled, QPalette::Button, card);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    p.setColor(QPalette::Disabled, QPalette::Text, dim);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    p.setColor(QPalette::Disabled, QPalette::Highlight, Color::coral().darker(160));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, dim);
    return p;
}

namespace {

// Fusion's own overflow arrow is a picture file whose format Qt finds by
// loading every image plugin it has: every menu bar made paid for that.
class DarkStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        // Answered before Fusion is asked, so its picture file is never looked up; every other
        // icon falls through to the wrapped style.
        if (icon == SP_ToolBarHorizontalExtensionButton)
            return QIcon(Symbols::pixmap(QStringLiteral("chevron.right"), 12, Qt::white));
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

} // namespace

QStyle* makeDarkStyle()
{
    return new DarkStyle;
}

void applyDarkAppearance(QApplication& app)
{
    // The style goes first: setting one can reset the application's palette, which would undo
    // darkPalette(). QApplication takes ownership of the new style.
    QApplication::setStyle(makeDarkStyle());
    app.setPalette(darkPalette());
}

} // namespace molvik
