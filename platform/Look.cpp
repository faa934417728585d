/*
 * Supplies the colours, styled widgets and style sheet text that the dark views share. Panels get
 * their look from applyDark, the same call that setup windows use. Removal goes through discard,
 * which clearLater calls for each widget it takes out, so deletion waits for the event loop.
 */
#include "platform/Look.h"

#include "platform/FloatingWindow.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <QWidget>

namespace molvik::look {

QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

QColor ink() { return Color::ink(); }
QColor coral() { return Color::coral(); }
QColor surface() { return Color::surface(); }
QColor quiet() { return Color::quiet(); }
QColor rule() { return Color::rule(); }
QColor green() { return QColor::fromRgbF(0.34f, 0.87f, 0.56f); }
QColor pink() { return Color::pink(); }
QColor purple() { return Color::purple(); }
QColor mint() { return Color::mint(); }
QColor orange() { return Color::orange(); }

QPalette palette()
{
    return darkPalette();
}

void applyDark(QWidget* widget)
{
    // One style object, made on the first call, serves all widgets passed here: setStyle does not
    // take ownership, so it must outlive them.
    static QStyle* style = makeDarkStyle();
    widget->setStyle(style);
    widget->setPalette(palette());
    widget->setAutoFillBackground(true);
}

QWidget* floatingPanel(const QString& title, const QRect& geometry)
{
    auto* panel = new QWidget(nullptr, kFloatingPanelFlags);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    // The panel is never the active window, and Qt shows tooltips only in
    // the active one unless told otherwise.
    panel->setAttribute(Qt::WA_AlwaysShowToolTips);
    applyDark(panel);
    panel->setWindowTitle(title);
    // Qt needs translucency requested before the native window is created; the panel has not been
    // shown yet.
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_NoSystemBackground);
    panel->setGeometry(geometry);
    floatOnEveryWorkspace(panel);
    return panel;
}

QPixmap symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    return Symbols::pixmap(name, size, color, devicePixelRatio);
}

void restyle(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

QString buttonText(const QString& text)
{
    // "R&D" becomes "R&&D", which a button draws as "R&D".
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void discard(QWidget* widget)
{
    // Hidden first, because a widget without a parent counts as a window of its own.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void clearLater(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            discard(w);
        else if (QLayout* inner = item->layout())
            clearLater(inner);
        // For a widget this frees only the layout's wrapper, the widget being left to discard; a
        // nested layout is its own item and has been emptied by now.
        delete item;
    }
}

void openInFront(QDialog* dialog)
{
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

QString css(const QColor& color)
{
    // White at 0.066 gives "rgba(255,255,255,0.066)"; QString::number ignores the locale, so the
    // fraction keeps its point.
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
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    l->setFont(f);
    QPalette pal = l->palette();
    // QLabel draws plain text in the WindowText role.
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    l->setWordWrap(wrap);
    return l;
}

} // namespace molvik::look
