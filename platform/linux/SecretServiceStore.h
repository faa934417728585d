#pragma once

#include "platform/SecretStore.h"

#include <QMap>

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
    void fallBackToMemory();
    bool m_memoryOnly = false;
    QMap<QPair<QString, QString>, QByteArray> m_memory;
};

} // namespace molvik
