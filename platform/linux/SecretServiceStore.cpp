/*
 * Keeps secrets through one-shot qtkeychain jobs, or in a map in memory once no secret service can
 * be had. Reading, writing and removing take the same path: while the memory flag is clear, a job
 * is made and handed to onService, whose answer is final unless it is empty; then the call goes on
 * to the map. Outside KDE, reading first asks the bus whether the item exists at all. The flag is
 * never cleared again, and calls suspend while they wait, so state seen before a wait may have
 * changed after it.
 */
#include "platform/linux/SecretServiceStore.h"

#include "platform/Log.h"
#include "platform/linux/DBusService.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QPointer>

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcSecrets, "secrets")

namespace {
using Key = QPair<QString, QString>;
Key keyOf(const SecretItem& item)
{
    return {item.service, item.account};
}

// qtkeychain keeps its items in KWallet on a KDE desktop, even where a
// secret service runs, and in the secret service everywhere else.
bool kdeDesktop()
{
    // One sign is enough. A wrong yes only costs the shortcut in surelyMissing, while a wrong no
    // could report an item kept in KWallet as missing.
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive)
        || qEnvironmentVariableIsSet("KDE_SESSION_VERSION") || qEnvironmentVariableIsSet("KDE_FULL_SESSION")
        || qEnvironmentVariable("DESKTOP_SESSION").contains(QLatin1String("kde"), Qt::CaseInsensitive)
        || qEnvironmentVariable("DESKTOP_SESSION").contains(QLatin1String("plasma"), Qt::CaseInsensitive);
}

// The returned pointer alone owns the job, so its error and data can still be read after it has
// finished. It is released through deleteLater because the waiting coroutine can resume inside the
// job's own finished signal, where a plain delete would destroy the sender.
template <typename Job> std::unique_ptr<Job, void (*)(Job*)> makeJob(const SecretItem& item)
{
    auto* job = new Job(item.service);
    job->setAutoDelete(false);
    // The fallback of qtkeychain is a plain settings file: never.
    job->setInsecureFallback(false);
    job->setKey(item.account);
    return {job, [](Job* j) { j->deleteLater(); }};
}
} // namespace

SecretServiceStore::SecretServiceStore(QObject* parent) : SecretStore(parent), m_memoryOnly(!secretServiceRuns())
{
    if (m_memoryOnly)
        qCInfo(lcSecrets) << "No secret service on the session bus; secrets are kept in memory only";
}

bool SecretServiceStore::secretServiceRuns()
{
    return dbusServiceAvailable(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.secrets"));
}

void SecretServiceStore::fallBackToMemory()
{
    // Jobs in flight together can each find the backend gone; only the first one logs and signals.
    if (m_memoryOnly)
        return;
    qCInfo(lcSecrets) << "The secret service is unavailable; secrets are kept in memory only";
    // Set before the signal, so that a listener asking persistent() already gets false.
    m_memoryOnly = true;
    Q_EMIT persistenceChanged();
}

QCoro::Task<std::optional<SecretStore::Status>> SecretServiceStore::onService(QKeychain::Job* job,
                                                                               const char* failure,
                                                                               bool missingAnswers)
{
    // The store can be destroyed while the job runs, so no member may be touched after the wait
    // until this pointer has been checked. Callers return at once on the Failed this gives and
    // never reach m_memory.
    QPointer<SecretServiceStore> self(this);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (!self)
        co_return Status::Failed;
    const QKeychain::Error error = job->error();
    if (error == QKeychain::NoError)
        co_return Status::Ok;
    if (error == QKeychain::EntryNotFound && missingAnswers)
        co_return Status::NotFound;
    if (error == QKeychain::NoBackendAvailable) {
        fallBackToMemory();
        co_return std::nullopt;
    }
    qCWarning(lcSecrets) << failure << int(error);
    co_return Status::Failed;
}

QCoro::Task<bool> SecretServiceStore::surelyMissing(SecretItem item)
{
    // An empty search of the secret service proves nothing about KWallet, so the job must decide.
    if (kdeDesktop())
        co_return false;
    using Attributes = QMap<QString, QString>;
    // Qt can marshal the map inside a QVariant only once its type is registered; repeating that is
    // harmless.
    qDBusRegisterMetaType<Attributes>();
    // The attributes qtkeychain looks an item up by.
    const Attributes attributes{{QStringLiteral("user"), item.account}, {QStringLiteral("server"), item.service}};
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(search, 5000));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    // An error, a timeout after 5000 ms or a reply of another shape is no proof of absence, so
    // false sends the caller on to the job.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        co_return false;
    // Unlocked and locked items: a locked one is the job's to unlock.
    for (const QVariant& found : reply.arguments())
        if (!qdbus_cast<QList<QDBusObjectPath>>(found).isEmpty())
            co_return false;
    co_return true;
}

QCoro::Task<SecretStore::ReadResult> SecretServiceStore::read(SecretItem item)
{
    if (!m_memoryOnly) {
        QPointer<SecretServiceStore> self(this);
        const bool missing = co_await surelyMissing(item);
        if (missing)
            co_return ReadResult{Status::NotFound, {}};
        if (!self)
            co_return ReadResult{Status::Failed, {}};
    }
    // Asked again because another call may have switched the store to memory during the wait.
    if (!m_memoryOnly) {
        auto job = makeJob<QKeychain::ReadPasswordJob>(item);
        const std::optional<Status> status = co_await onService(job.get(), "Reading a secret failed, error", true);
        if (status)
            co_return ReadResult{*status, *status == Status::Ok ? job->binaryData() : QByteArray()};
    }
    const auto it = m_memory.constFind(keyOf(item));
    if (it == m_memory.constEnd())
        co_return ReadResult{Status::NotFound, {}};
    co_return ReadResult{Status::Ok, *it};
}

QCoro::Task<SecretStore::Status> SecretServiceStore::write(SecretItem item, QByteArray data)
{
    if (!m_memoryOnly) {
        auto job = makeJob<QKeychain::WritePasswordJob>(item);
        job->setBinaryData(data);
        const std::optional<Status> status = co_await onService(job.get(), "Storing a secret failed, error", false);
        // A failed write is reported and not kept in memory; only a missing backend leads on to
        // the map.
        if (status)
            co_return *status;
    }
    m_memory.insert(keyOf(item), data);
    co_return Status::Ok;
}

QCoro::Task<SecretStore::Status> SecretServiceStore::remove(SecretItem item)
{
    if (!m_memoryOnly) {
        auto job = makeJob<QKeychain::DeletePasswordJob>(item);
        const std::optional<Status> status = co_await onService(job.get(), "Removing a secret failed, error", true);
        if (status)
            co_return *status;
    }
    co_return m_memory.remove(keyOf(item)) > 0 ? Status::Ok : Status::NotFound;
}

} // namespace molvik
