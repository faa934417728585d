#pragma once

#include "account/QuenvarlinApp.h"
#include "platform/SecretStore.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace molvik {

// The keyring item that holds one identity's session token.
class SessionKey {
public:
    SessionKey(QuenvarlinApp app, SecretStore& store) : m_app(std::move(app)), m_store(&store) {}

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

    // Strict UTF-8; none for any invalid byte.
    static std::optional<QString> decodeUtf8(const QByteArray& bytes);

private:
    QuenvarlinApp m_app;
    SecretStore* m_store;
};

} // namespace molvik
