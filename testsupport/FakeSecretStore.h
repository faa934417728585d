#pragma once

#include "platform/OneShot.h"
#include "platform/SecretStore.h"

#include <QList>

#include <QMap>

#include <optional>

namespace molvik::test {

// Secrets in a map, answered at once; each operation can be made to fail.
class FakeSecretStore final : public SecretStore {
    Q_OBJECT
public:
    using SecretStore::SecretStore;

    QCoro::Task<ReadResult> read(SecretItem item) override;
    QCoro::Task<Status> write(SecretItem item, QByteArray data) override;
    QCoro::Task<Status> remove(SecretItem item) override;
    bool persistent() const override { return m_persistent; }

    void setPersistent(bool persistent);
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    // Reads made while set answer what the item held when asked, but only
    // at answerHeldReads(); unanswered, they never end, as with a keyring
    // that hangs.
    bool holdReads = false;
    void answerHeldReads();

    // Direct access, as another program sharing the keyring would have.
    void put(const SecretItem& item, const QByteArray& data) { m_items.insert(key(item), data); }
    std::optional<QByteArray> get(const SecretItem& item) const;
    int count() const { return int(m_items.size()); }
    int reads = 0;
    int writes = 0;
    int removes = 0;

private:
    static QPair<QString, QString> key(const SecretItem& item) { return {item.service, item.account}; }
    QMap<QPair<QString, QString>, QByteArray> m_items;
    QList<OneShot<bool>> m_heldReads;
    bool m_persistent = true;
};

} // namespace molvik::test
