#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

// The regular applications of the desktop session: processes that show a
// top-level window and have a desktop entry.
class DesktopApps {
public:
    struct App {
        qint32 pid = 0;
        QString id;   // the desktop entry's id, without ".desktop"
        QString name; // its name in the user's language
        bool operator==(const App&) const = default;
    };

    // Keeps a watch running until it is destroyed.
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    virtual ~DesktopApps() = default;

    // The applications with a window on screen now. Safe from any thread.
    virtual std::vector<App> running() = 0;
    // Asks every top-level window of the process to close, as its close
    // button would; false when it has none.
    virtual bool close(qint32 pid) = 0;

    // Calls changed on the calling thread, from its event loop, whenever a
    // top-level window may have appeared or gone, until the watch is
    // destroyed. None when the desktop cannot tell.
    virtual std::unique_ptr<Watch> watch(std::function<void()> changed)
    {
        (void)changed;
        return nullptr;
    }

    // The icon of a desktop entry: a theme icon's name or a file path; empty
    // without one.
    virtual QString icon(const QString& id)
    {
        (void)id;
        return {};
    }
    // The first of these desktop entry ids that is installed.
    virtual std::optional<QString> installed(const QStringList& ids)
    {
        (void)ids;
        return std::nullopt;
    }
    // Starts the application of an installed desktop entry; false when it
    // is not installed or could not be started.
    virtual bool launch(const QString& id)
    {
        (void)id;
        return false;
    }
};

} // namespace molvik
