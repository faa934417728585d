#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace molvik {

// The symbol names the models and views use ("gearshape", "record.circle")
// map to the application's own icons. Models keep the names, views ask here
// for pictures.
//
// Icons are drawn black on transparent; white inside an icon is a cut-out.
// Tinting keeps that: ink takes the colour, white becomes see-through.
struct Symbols {
    // Every symbol name with an icon.
    static QStringList names();
    static bool has(const QString& name);
    // The icon's resource path, empty for an unknown name.
    static QString resource(const QString& name);
    // The symbol drawn in a colour at a logical size; a null pixmap for an
    // unknown name.
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 2.0);
    // The same as an icon whose normal and disabled modes use the colours.
    static QIcon icon(const QString& name, const QColor& color, const QColor& disabled = QColor(255, 255, 255, 70));
};

} // namespace molvik
