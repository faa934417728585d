#pragma once

#include "platform/Platform.h"

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace molvik {

// The tray application: an icon whose menu quits, and a quit on any
// termination request from outside.
class TrayShell : public QObject {
    Q_OBJECT
public:
    explicit TrayShell(const Platform& platform, QObject* parent = nullptr);
    ~TrayShell() override;

    void start();
    QMenu* menu() const { return m_menu.get(); }

Q_SIGNALS:
    void quitRequested();

private:
    Platform m_platform;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
};

} // namespace molvik
