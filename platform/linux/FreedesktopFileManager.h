#pragma once

#include "platform/FileManager.h"

#include <functional>

namespace molvik {

// org.freedesktop.FileManager1 on the session bus (ShowItems, ShowFolders);
// where no file manager answers there, the folder opens with the desktop's
// handler for folders.
class FreedesktopFileManager final : public FileManager {
public:
    using Opener = std::function<bool(const QUrl&)>;
    using Launcher = std::function<bool(const QString& program)>;
    // connection names a Qt D-Bus connection (a test's own bus); empty is the
    // session bus. opener and launcher default to the desktop's.
    explicit FreedesktopFileManager(QString connection = {}, Opener opener = {}, Launcher launcher = {});

    void showItems(const QList<QUrl>& items) override;
    QCoro::Task<Opened> openFolder(QUrl folder) override;
    QCoro::Task<Opened> openShare(QUrl share) override;
    bool openStorageOverview() override;
    void openLink(const QUrl& url) override;

private:
    QString m_connection;
    Opener m_opener;
    Launcher m_launcher;
};

} // namespace molvik
