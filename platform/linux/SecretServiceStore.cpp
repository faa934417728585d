#include "platform/linux/SecretServiceStore.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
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

template <typename Job> std::unique_ptr<Job, void (*)(Job*)> makeJob(const SecretItem& item)
{
    auto* job = new Job(item.service);
    job->setAutoDelete(false);
    // The fallback of qtkeychain is a plain settings file: never.
    job->setInsecureFallback(false);
    job->setKey(item.account);
    return {job, [](Job* j) { j->deleteLater(); }};
}

QCoro::Task<QKeychain::Error> run(QKeychain::Job* job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}
} // namespace

SecretServiceStore::SecretServiceStore(QObject* parent) : SecretStore(parent), m_memoryOnly(!secretServiceRuns())
{
    if (m_memoryOnly)
        qCInfo(lcSecrets) << "No secret service on the session bus; secrets are kept in memory only";
}

bool SecretServiceStore::secretServiceRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name))
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

void SecretServiceStore::fallBackToMemory()
{
    if (m_memoryOnly)
        return;
    qCInfo(lcSecrets) << "The secret service is unavailable; secrets are kept in memory only";
    m_memoryOnly = true;
    Q_EMIT persistenceChanged();
}

QCoro::Task<SecretStore::ReadResult> SecretServiceStore::read(SecretItem item)
{
    if (!m_memoryOnly) {
        auto job = makeJob<QKeychain::ReadPasswordJob>(item);
        QPointer<SecretServiceStore> self(this);
        const QKeychain::Error error = co_await run(job.get());
        if (!self)
            co_return ReadResult{Status::Failed, {}};
        if (error == QKeychain::NoError)
            co_return ReadResult{Status::Ok, job->binaryData()};
        if (error == QKeychain::EntryNotFound)
            co_return ReadResult{Status::NotFound, {}};
        if (error != QKeychain::NoBackendAvailable) {
            qCWarning(lcSecrets) << "Reading a secret failed, error" << int(error);
            co_return ReadResult{Status::Failed, {}};
        }
        fallBackToMemory();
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
        QPointer<SecretServiceStore> self(this);
        const QKeychain::Error error = co_await run(job.get());
        if (!self)
            co_return Status::Failed;
        if (error == QKeychain::NoError)
            co_return Status::Ok;
        if (error != QKeychain::NoBackendAvailable) {
            qCWarning(lcSecrets) << "Storing a secret failed, error" << int(error);
            co_return Status::Failed;
        }
        fallBackToMemory();
    }
    m_memory.insert(keyOf(item), data);
    co_return Status::Ok;
}

QCoro::Task<SecretStore::Status> SecretServiceStore::remove(SecretItem item)
{
    if (!m_memoryOnly) {
        auto job = makeJob<QKeychain::DeletePasswordJob>(item);
        QPointer<SecretServiceStore> self(this);
        const QKeychain::Error error = co_await run(job.get());
        if (!self)
            co_return Status::Failed;
        if (error == QKeychain::NoError)
            co_return Status::Ok;
        if (error == QKeychain::EntryNotFound)
            co_return Status::NotFound;
        if (error != QKeychain::NoBackendAvailable) {
            qCWarning(lcSecrets) << "Removing a secret failed, error" << int(error);
            co_return Status::Failed;
        }
        fallBackToMemory();
    }
    co_return m_memory.remove(keyOf(item)) > 0 ? Status::Ok : Status::NotFound;
}

} // namespace molvik
