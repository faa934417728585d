#pragma once

#include "platform/DesktopApps.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace molvik {

// The regular applications of an X11 session. A process counts when a
// top-level window the window manager lists (or, without one, a mapped
// child of the root) names it in _NET_WM_PID, from this host, and that
// window leads to an installed desktop entry: by the application id the
// toolkit sets on it, by its WM_CLASS, or by the entry's program being the
// process's executable. Closing asks the window manager to close each window
// (_NET_CLOSE_WINDOW), or the window itself (WM_DELETE_WINDOW). The watch
// listens to the root window on a connection of its own.
class X11DesktopApps final : public DesktopApps {
public:
    // The display is the X11 display name; empty reads $DISPLAY.
    explicit X11DesktopApps(QByteArray display = {});
    ~X11DesktopApps() override;

    std::vector<App> running() override;
    bool close(qint32 pid) override;
    std::unique_ptr<Watch> watch(std::function<void()> changed) override;
    QString icon(const QString& id) override;
    std::optional<QString> installed(const QStringList& ids) override;
    bool launch(const QString& id) override;

    struct TitledWindow {
        qint32 pid = 0;
        QString title; // _NET_WM_NAME; empty when absent or not UTF-8
    };
    // The normal and dialog windows the window manager lists, in its order,
    // with their titles; none without a working display connection.
    std::optional<std::vector<TitledWindow>> titledWindows();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace molvik
