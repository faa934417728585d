#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

namespace molvik {

// The desktop's file manager, as the application's pages ask for it, and
// the desktop's handler of links.
class FileManager {
public:
    struct Opened {
        enum class Result { opened, noFileManager, failed };
        Result result = Result::opened;
        QString error; // the file manager's reason, when it failed
        bool operator==(const Opened&) const = default;
    };

    virtual ~FileManager() = default;
    // Shows the items selected in their folder; without a file manager that
    // can, the first item's folder opens.
    virtual void showItems(const QList<QUrl>& items) = 0;
    // Opens a folder in the file manager.
    virtual QCoro::Task<Opened> openFolder(QUrl folder) = 0;
    // Opens a network share's URL (smb://host) with the desktop's handler of
    // its scheme, which mounts it; noFileManager when there is none.
    virtual QCoro::Task<Opened> openShare(QUrl share) = 0;
    // The desktop's overview of its disks; false when it has none.
    virtual bool openStorageOverview() = 0;
    // A web address in the browser, a folder in the file manager, without
    // waiting for an answer.
    virtual void openLink(const QUrl& url) = 0;
};

} // namespace molvik
