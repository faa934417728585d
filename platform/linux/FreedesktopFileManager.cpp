/*
 * Drives the desktop's file manager over D-Bus, with a URL opener and a program launcher that
 * callers may replace. showItems() sends its call and returns, opening a folder itself if that
 * fails, while openFolder() is a coroutine that reports how it went. Shares go to the scheme
 * handler, links to the opener.
 */
#include "platform/linux/FreedesktopFileManager.h"

#include "platform/linux/DBusService.h"
#include "platform/linux/GioShareOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <QCoroSignal>

namespace molvik {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
constexpr int kTimeoutMs = 5000;

QDBusMessage call(const QString& method, const QList<QUrl>& urls)
{
    QStringList uris;
    // toEncoded() gives plain ASCII, so the conversion from Latin-1 loses nothing.
    for (const QUrl& url : urls)
        uris << QString::fromLatin1(url.toEncoded());
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    message << uris << QString();
    return message;
}

// The folder holding a file, as a URL with the same encoding.
QUrl folderOf(const QUrl& item)
{
    return item.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
}

} // namespace

FreedesktopFileManager::FreedesktopFileManager(QString connection, Opener opener, Launcher launcher)
    : m_connection(std::move(connection)), m_opener(std::move(opener)), m_launcher(std::move(launcher))
{
    if (!m_opener)
        m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!m_launcher)
        m_launcher = [](const QString& program) { return QProcess::startDetached(program, {}); };
}

void FreedesktopFileManager::showItems(const QList<QUrl>& items)
{
    if (items.isEmpty())
        return;
    QDBusConnection bus = namedBus(m_connection);
    // Only the first item's folder is opened as a fallback, even when the items lie in several.
    // front() needs the check for an empty list above.
    const QUrl fallback = folderOf(items.front());
    if (!bus.isConnected()) {
        m_opener(fallback);
        return;
    }
    // The watcher has no parent and deletes itself once answered. Its handler holds copies, so it
    // does not need this object by then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("ShowItems"), items), kTimeoutMs));
    Opener opener = m_opener;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [opener, fallback](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             opener(fallback);
                         done->deleteLater();
                     });
}

QCoro::Task<FileManager::Opened> FreedesktopFileManager::openFolder(QUrl folder)
{
    // Copied before the first wait; nothing after it touches a member, so the coroutine can finish
    // even if this object has gone.
    const QString connection = m_connection;
    Opener opener = m_opener;
    const bool listed = co_await dbusServiceAvailableAsync(connection, kService);
    // Without the service the opener's own answer decides: true counts as opened, false as no file
    // manager.
    if (!listed)
        co_return opener(folder) ? Opened{} : Opened{Opened::Result::noFileManager, {}};
    QDBusConnection bus = namedBus(connection);
    QDBusPendingCallWatcher watcher(bus.asyncCall(call(QStringLiteral("ShowFolders"), {folder}), kTimeoutMs));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    // Here the opener is not tried: the service was there, so its error text goes back to the
    // caller.
    if (watcher.isError())
        co_return Opened{Opened::Result::failed, watcher.error().message()};
    co_return Opened{};
}

QCoro::Task<FileManager::Opened> FreedesktopFileManager::openShare(QUrl share)
{
    // Not a coroutine itself; it passes on the handler's task.
    return openWithSchemeHandler(std::move(share));
}

void FreedesktopFileManager::openLink(const QUrl& url)
{
    m_opener(url);
}

bool FreedesktopFileManager::openStorageOverview()
{
    // The desktops' disk usage tools, GNOME's first.
    for (const QString& name : {QStringLiteral("baobab"), QStringLiteral("filelight"), QStringLiteral("qdirstat")}) {
        const QString program = QStandardPaths::findExecutable(name);
        // The first tool found on the search path decides the result; if its launch fails, the
        // others are not tried.
        if (!program.isEmpty())
            return m_launcher(program);
    }
    return false;
}

} // namespace molvik
