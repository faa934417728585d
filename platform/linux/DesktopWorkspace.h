#pragma once

#include "platform/Workspace.h"

#include <functional>

namespace molvik {

// The file manager through org.freedesktop.FileManager1 on the session bus;
// folders and web pages through the desktop's URL handlers.
class DesktopWorkspace final : public Workspace {
public:
    using Opener = std::function<bool(const QUrl&)>;
    // connection: a named D-Bus connection (tests), the session bus when
    // empty; opener: the desktop's URL handlers when empty.
    explicit DesktopWorkspace(QString connection = {}, Opener opener = {});

    void reveal(const QString& file) override;
    void open(const QUrl& url) override;

private:
    QString m_connection;
    Opener m_open;
};

} // namespace molvik
