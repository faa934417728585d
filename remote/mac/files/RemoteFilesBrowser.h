#pragma once

#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "remote/mac/files/RemoteFiles.h"
#include "remote/protocol/RemoteMac.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

class Clipboard;
class FileManager;

// What the shared-folder browser shows and does for one network computer:
// the current folder with its forward stack and listing, the selection, the
// search, the one status sentence and the paste waiting for review. Reads,
// paste checks and copies run on the shared thread pool, one at a time while
// busy, and their results are applied here on the main thread.
class RemoteFilesBrowser : public Observable {
    Q_OBJECT
public:
    // The opener's "a transfer runs" flag.
    struct Copying {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    RemoteFilesBrowser(RemoteMac mac, Clipboard& clipboard, FileManager& fileManager, Copying copying = {},
                       QObject* parent = nullptr);
    ~RemoteFilesBrowser() override;

    const RemoteMac& mac() const { return m_mac; }
    std::optional<QUrl> share() const { return RemoteFiles::share(m_mac); }
    const RemoteFiles::FolderRef& folder() const { return m_folder; }
    const std::vector<RemoteFiles::FolderRef>& forward() const { return m_forward; }
    const std::vector<RemoteFiles::Item>& items() const { return m_items; }
    const QSet<FileUrl>& selected() const { return m_selected; }
    const std::optional<RemoteFiles::Paste>& review() const { return m_review; }
    const std::optional<QString>& message() const { return m_message; }
    bool busy() const { return m_busy; }
    bool copying() const;
    const QString& query() const { return m_query; }
    const RemoteFiles::Order& order() const { return m_order; }
    bool finding() const { return m_finding; }

    std::vector<RemoteFiles::Item> visibleItems() const;
    // The status line's count of the visible items and the selection.
    QString summary() const;
    // Over an empty table while nothing is read.
    std::optional<QString> emptyText() const;
    // Every URL is a listed file.
    bool canCopy(const QSet<FileUrl>& urls) const;

    // Reading folders. Each returns at once while busy.
    QCoro::Task<> choose(QUrl picked);
    QCoro::Task<> up();
    QCoro::Task<> goForward();
    QCoro::Task<> open(RemoteFiles::FolderRef child);
    QCoro::Task<> refresh();

    // Opens the share with the desktop's handler; it reads no folder.
    QCoro::Task<> connectShare();
    void copy(const QSet<FileUrl>& urls);
    void reveal(const QSet<FileUrl>& urls);
    // The current folder in the file manager.
    void showFolder();
    QCoro::Task<> paste();
    // The answer to the review: the reviewed paste is copied when copy holds.
    QCoro::Task<> answerReview(bool copy);
    // Ends the running read, check or copy at its next stopping point; its
    // result is dropped.
    void stop();

    void setSelected(QSet<FileUrl> selected);
    void setQuery(const QString& query);
    void setOrder(RemoteFiles::Order order);
    void setFinding(bool finding);

    // The review's texts.
    static QString reviewTitle();
    static QString reviewMessage(const RemoteFiles::Paste& paste);
    static QString reviewButton(const RemoteFiles::Paste& paste);

private:
    enum class Go { picked, up, forward, child, refresh };
    QCoro::Task<> load(Go go, QUrl picked, RemoteFiles::FolderRef target);
    QCoro::Task<> transfer(RemoteFiles::Paste paste);
    void setCopying(bool copying);
    std::vector<RemoteFiles::Entry> entriesOf(const QSet<FileUrl>& urls) const;

    RemoteMac m_mac;
    Clipboard& m_clipboard;
    FileManager& m_fileManager;
    Copying m_copyingBinding;
    bool m_copyingHere = false;

    RemoteFiles::FolderRef m_folder;
    std::vector<RemoteFiles::FolderRef> m_forward;
    std::vector<RemoteFiles::Item> m_items;
    QSet<FileUrl> m_selected;
    std::optional<RemoteFiles::Paste> m_review;
    std::optional<QString> m_message;
    bool m_busy = false;
    QString m_query;
    RemoteFiles::Order m_order{RemoteFiles::SortKey{}};
    bool m_finding = false;

    // The running background work; stop() and the browser's end cancel it.
    CancelSource m_work;
    // Ends the tasks that wait on the desktop when the browser goes.
    CancelSource m_life;
};

} // namespace molvik
