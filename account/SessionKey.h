#pragma once

#include "account/QuenvarlinApp.h"
#include "platform/SecretStore.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace molvik {

// The keyring item that holds one identity's session token.
class SessionKey {
public:
    // The item's bytes as this process last read, wrote or removed them. The
    // store answers asynchronously; this copy lets a caller that may not wait
    // look at the item. Copies of a key share it.
    struct Seen {
        enum class State { Unknown, Present, Absent };
        State state = State::Unknown;
        QByteArray data; // when Present
    };

    SessionKey(QuenvarlinApp app, SecretStore& store)
        : m_app(std::move(app)), m_store(&store), m_seen(std::make_shared<Mirror>())
    {
    }

    // Service "<scheme>.session" ("ai.quenvarlin.trelvack.session" for this
    // application), account the maker's site origin.
    SecretItem query() const;
    static QString serviceName(const QuenvarlinApp& app);

    // The stored token; none when there is none, the store fails, or the bytes
    // are not UTF-8.
    QCoro::Task<std::optional<QString>> read() const;
    // Throws IdentityIssue when the token cannot be stored.
    QCoro::Task<> save(QString token) const;
    QCoro::Task<SecretStore::Status> remove() const;

    SecretStore& store() const { return *m_store; }

    const Seen& seen() const { return m_seen->seen; }
    // Reads the item again to bring seen() up to date. A store that answers
    // at once updates it before this returns; a read that never answers
    // holds up no later one.
    void reload() const;

    // Strict UTF-8; none for any invalid byte.
    static std::optional<QString> decodeUtf8(const QByteArray& bytes);

private:
    struct Mirror {
        Seen seen;
        // Bumped by every write and removal: a read begun before one of them
        // must not overwrite what it did.
        quint64 generation = 0;
        // Reads may overtake each other: one begun earlier never replaces
        // what a later one found.
        quint64 readsBegun = 0;
        quint64 readApplied = 0;
        void readFinished(quint64 startedAt, quint64 number, const SecretStore::ReadResult& result);
    };
    static QCoro::Task<> reloadInto(std::shared_ptr<Mirror> mirror, SecretStore* store, SecretItem item);

    QuenvarlinApp m_app;
    SecretStore* m_store;
    std::shared_ptr<Mirror> m_seen;
};

} // namespace molvik
