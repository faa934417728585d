#pragma once

#include "platform/SecretStore.h"

#include <QMap>

#include <optional>

namespace QKeychain {
class Job;
}

namespace molvik {

// Secrets in the desktop's Secret Service through qtkeychain, never in a
// plain-text fallback file. Without a secret service on the session bus the
// items live in this object's memory only and persistent() is false.
class SecretServiceStore final : public SecretStore {
    Q_OBJECT
public:
    explicit SecretServiceStore(QObject* parent = nullptr);

    QCoro::Task<ReadResult> read(SecretItem item) override;
    QCoro::Task<Status> write(SecretItem item, QByteArray data) override;
    QCoro::Task<Status> remove(SecretItem item) override;
    bool persistent() const override { return !m_memoryOnly; }

    static bool secretServiceRuns();

private:
    // Runs a job on the service. None when the service has no backend, after
    // which the memory serves; Failed also when this store went away. A
    // missing entry is NotFound only where that answers the call.
    QCoro::Task<std::optional<Status>> onService(QKeychain::Job* job, const char* failure, bool missingAnswers);
    void fallBackToMemory();
    // True only when the secret service surely holds no item a job would
    // find; a job loads the secret library, its cryptography and GLib's bus
    // code, where this asks one question on the bus Qt already uses.
    static QCoro::Task<bool> surelyMissing(SecretItem item);
    bool m_memoryOnly = false;
    QMap<QPair<QString, QString>, QByteArray> m_memory;
};

} // namespace molvik
