#include "platform/linux/SecretServiceStore.h"

#include "platform/Log.h"
#include "platform/linux/DBusService.h"

#include <QDBusConnection>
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
    if (m_memoryOnly)
        return;
    qCInfo(lcSecrets) << "The secret service is unavailable; secrets are kept in memory only";
    m_memoryOnly = true;
    Q_EMIT persistenceChanged();
}

QCoro::Task<std::optional<SecretStore::Status>> SecretServiceStore::onService(QKeychain::Job* job,
                                                                               const char* failure,
                                                                               bool missingAnswers)
{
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

QCoro::Task<SecretStore::ReadResult> SecretServiceStore::read(SecretItem item)
{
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
