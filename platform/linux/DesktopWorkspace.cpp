/*
 * Shows a file in the file manager over D-Bus and opens URLs through a replaceable opener.
 * reveal() falls back to opening the file's folder, either at once when the service is not
 * available or later when the call fails.
 */
#include "platform/linux/DesktopWorkspace.h"

#include "platform/linux/DBusService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace molvik {

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
constexpr int kBusTimeoutMs = 5000;
} // namespace

DesktopWorkspace::DesktopWorkspace(QString connection, Opener opener)
    : m_connection(std::move(connection)), m_open(std::move(opener))
{
    if (!m_open)
        m_open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void DesktopWorkspace::reveal(const QString& file)
{
    // The parent folder: "/home/a/x.pdf" gives "/home/a".
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    const QDBusConnection bus = namedBus(m_connection);
    if (!dbusServiceAvailable(bus, kService)) {
        m_open(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
    // The call takes URIs, not paths, so a space is sent as "%20".
    call << QStringList{QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    // Answered later: the page never waits for the file manager.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs));
    // The lambda holds copies and not this object, so the fallback still works if the workspace
    // goes before the answer.
    const Opener open = m_open;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder, open] {
        // A call without an answer within kBusTimeoutMs also ends here as an error.
        if (watcher->isError())
            open(folder);
        watcher->deleteLater();
    });
}

void DesktopWorkspace::open(const QUrl& url)
{
    m_open(url);
}

} // namespace molvik
