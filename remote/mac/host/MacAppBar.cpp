/*
 * Answers a viewer's app bar from the applications installed on this desktop. Listing, icons and
 * launching all go through entry(), which turns an app into an installed desktop entry or nothing.
 * Icons continue into draw(), which finds the picture through the theme or a path and paints it
 * into a fixed square pixel buffer. serve() places these operations behind the model's hooks and
 * asks allowed() on every call. Launch results are queued on the application's event loop, so a
 * callback does not run inside the call that caused it.
 */
#include "remote/mac/host/MacAppBar.h"

#include "platform/DesktopApps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QStandardPaths>

#include <cstring>

namespace molvik {

using remote::RemoteApp;
using remote::RemoteApps;

QStringList MacAppBar::entries(RemoteApp app)
{
    // The same program where it ships for this system (its package, then
    // its Flatpak), else the desktop's own tool for the job.
    switch (app) {
    case RemoteApp::finder:
        return {"org.gnome.Nautilus", "org.kde.dolphin", "nemo", "caja", "thunar", "pcmanfm-qt", "pcmanfm"};
    case RemoteApp::calendar: return {"org.gnome.Calendar", "org.kde.merkuro.calendar", "org.kde.kalendar"};
    case RemoteApp::textEdit:
        return {"org.gnome.TextEditor", "org.gnome.gedit", "org.kde.kwrite", "org.kde.kate", "org.xfce.mousepad",
                "pluma", "xed"};
    case RemoteApp::calculator:
        return {"org.gnome.Calculator", "org.kde.kcalc", "galculator", "mate-calc", "qalculate-gtk"};
    case RemoteApp::chrome: return {"google-chrome", "com.google.Chrome"};
    case RemoteApp::slack: return {"slack", "com.slack.Slack"};
    case RemoteApp::preview: return {"org.gnome.Evince", "org.gnome.Papers", "org.kde.okular", "atril", "xreader"};
    case RemoteApp::settings:
        return {"org.gnome.Settings", "gnome-control-center", "systemsettings", "kdesystemsettings",
                "xfce-settings-manager", "mate-control-center"};
    case RemoteApp::code: return {"code", "com.visualstudio.code"};
    case RemoteApp::spotify: return {"spotify", "com.spotify.Client"};
    case RemoteApp::zoom: return {"Zoom", "us.zoom.Zoom"};
    default: return {};
    }
}

std::optional<QString> MacAppBar::entry(RemoteApp app) const
{
    const QStringList ids = entries(app);
    // An app without a row in the table is answered here, and the desktop is not asked.
    if (ids.isEmpty())
        return std::nullopt;
    return m_desktop.installed(ids);
}

std::vector<RemoteApp> MacAppBar::installed() const
{
    std::vector<RemoteApp> present;
    for (const RemoteApp app : remote::apps::all())
        if (entry(app))
            present.push_back(app);
    return present;
}

std::optional<QByteArray> MacAppBar::icon(RemoteApp app) const
{
    const std::optional<QString> id = entry(app);
    if (!id)
        return std::nullopt;
    return draw(m_desktop.icon(*id));
}

namespace {

// A theme icon by name: the desktop's theme as Qt knows it, else the icon
// folders of the XDG data directories (the hicolor theme every application
// installs into, then the old pixmaps folder), as a desktop would look.
QIcon themed(const QString& name)
{
    // The name becomes part of a file path below. A slash would let it point outside the icon
    // folders, so such a name finds nothing.
    if (name.isEmpty() || name.contains(u'/'))
        return {};
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        return icon;
    QStringList roots{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        roots << data + QStringLiteral("/icons");
    QStringList themes;
    if (!QIcon::themeName().isEmpty())
        themes << QIcon::themeName();
    themes << QStringLiteral("hicolor");
    // The order is the preference within one theme folder: the exact size, then a scalable
    // picture, then the others. The first file that exists wins.
    static const char* const sizes[] = {"64x64", "scalable", "128x128", "96x96", "256x256", "48x48", "512x512", "32x32"};
    // The root is the outermost choice, so a 32x32 icon under the home folder beats a 64x64 one in
    // a later root. A full path looks like ~/.icons/hicolor/64x64/apps/name.png.
    for (const QString& root : roots)
        for (const QString& theme : themes)
            for (const char* size : sizes)
                for (const char* kind : {".png", ".svg"}) {
                    const QString path = QStringLiteral("%1/%2/%3/apps/%4%5").arg(root, theme, QLatin1String(size), name,
                                                                                  QLatin1String(kind));
                    if (QFileInfo::exists(path))
                        return QIcon(path);
                }
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        for (const char* kind : {".png", ".svg", ".xpm"}) {
            const QString path = data + QStringLiteral("/pixmaps/") + name + QLatin1String(kind);
            if (QFileInfo::exists(path))
                return QIcon(path);
        }
    return {};
}

} // namespace

// Accepts three forms of icon: an absolute file path, a serialised GThemedIcon holding several
// names, or a single theme name. An empty string, an unknown name and an unreadable picture all
// end in no value.
std::optional<QByteArray> MacAppBar::draw(const QString& icon)
{
    if (icon.isEmpty())
        return std::nullopt;
    QIcon source;
    if (QFileInfo(icon).isAbsolute()) {
        source = QIcon(icon);
    } else if (icon.startsWith(QLatin1String(". GThemedIcon "))) {
        // Several names, the most specific first.
        for (const QString& name : icon.sliced(14).split(u' ', Qt::SkipEmptyParts)) {
            // The prefix cut off above is 14 characters long, so ". GThemedIcon text-editor gedit"
            // tries text-editor first and gedit only if that finds nothing.
            source = themed(name);
            if (!source.isNull())
                break;
        }
    } else {
        source = themed(icon);
    }
    constexpr int side = RemoteApps::kPixels;
    // The pixmap can come back smaller than requested, because QIcon does not enlarge a picture.
    // The drawing step below does the scaling.
    const QPixmap picture = source.isNull() ? QPixmap() : source.pixmap(QSize(side, side));
    if (picture.isNull())
        return std::nullopt;
    QImage canvas(side, side, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    // Whatever the icon leaves uncovered stays clear.
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read from the canvas.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 48 × 24 picture becomes 64 × 32 and is placed at (0, 16), which leaves clear bands
        // above and below.
        const QSize fitted = picture.size().scaled(side, side, Qt::KeepAspectRatio);
        const QRect at((side - fitted.width()) / 2, (side - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawPixmap(at, picture);
    }
    QByteArray pixels(RemoteApps::kIconBytes, Qt::Uninitialized);
    // Rows are packed without gaps, whatever stride the image uses: 64 rows of 256 bytes fill the
    // 16384 bytes exactly.
    for (int row = 0; row < side; ++row)
        std::memcpy(pixels.data() + row * side * 4, canvas.constScanLine(row), size_t(side) * 4);
    return pixels;
}

void MacAppBar::open(RemoteApp app, std::function<void(bool)> completed) const
{
    const std::optional<QString> id = entry(app);
    // GIO starts the program and cannot tell whether a running one merely
    // came forward: a started launch counts as opened.
    const bool started = id && m_desktop.launch(*id);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completed = std::move(completed), started] { completed(started); },
        Qt::QueuedConnection);
}

void MacAppBar::serve(RemoteApps& model, std::function<bool()> allowed) const
{
    // The hooks keep their own copy, so this object may go away before the model. The copy still
    // refers to the same DesktopApps, which has to outlive the hooks.
    const MacAppBar bar = *this;
    model.catalog = [bar, allowed] { return allowed() ? bar.installed() : std::vector<RemoteApp>(); };
    model.icon = [bar, allowed](RemoteApp app) { return allowed() ? bar.icon(app) : std::nullopt; };
    model.launch = [bar, allowed](RemoteApp app, std::function<void(bool)> completed) {
        if (allowed()) {
            bar.open(app, std::move(completed));
            return;
        }
        // A refused launch still completes, with false and through the event loop, just as open()
        // does, so the caller sees the same order of events either way.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completed = std::move(completed)] { completed(false); },
            Qt::QueuedConnection);
    };
}

} // namespace molvik
