#pragma once

#include "account/CloudTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace molvik {

// The client of the account's settings document: opaque bytes with a
// revision; a save names the revision it replaces and is refused with a
// conflict when that is no longer the stored one. Never retries, never merges.
//
// Errors: Failure for the cases below; CloudCancelled, CloudConnectionError
// and json::DecodeError (a 200 answer that does not decode) pass through.
class QuenvarlinSettings {
public:
    static constexpr qint64 kMaxDocument = 65536;
    static constexpr auto kTimeout = std::chrono::seconds(20);

    struct Snapshot {
        qint64 revision = 0;
        std::optional<QByteArray> payload; // none when nothing is stored

        static Snapshot fromJson(const QJsonObject& object); // throws json::DecodeError
        bool operator==(const Snapshot&) const = default;
    };

    class Failure : public std::exception {
    public:
        enum class Kind { Http, SessionChanged, Conflict, TooLarge, InvalidResponse };
        explicit Failure(Kind kind, int status = 0) : m_kind(kind), m_status(kind == Kind::Http ? status : 0) {}
        static Failure http(int status) { return Failure(Kind::Http, status); }
        Kind kind() const { return m_kind; }
        int status() const { return m_status; } // for Http
        bool operator==(const Failure& other) const { return m_kind == other.m_kind && m_status == other.m_status; }
        const char* what() const noexcept override { return "settings sync failure"; }

    private:
        Kind m_kind;
        int m_status;
    };

    QuenvarlinSettings(CloudTransport transport, QUrl endpoint, QString token, SessionCheck current);

    const QUrl& endpoint() const { return m_endpoint; }
    const QString& token() const { return m_token; }

    QCoro::Task<Snapshot> read(CancelToken cancel = {}) const;
    QCoro::Task<Snapshot> save(std::optional<QByteArray> document, qint64 replacing, CancelToken cancel = {}) const;

private:
    QCoro::Task<Snapshot> exchange(std::optional<QByteArray> write, CancelToken cancel) const;

    CloudTransport m_transport;
    QUrl m_endpoint;
    QString m_token;
    SessionCheck m_current;
};

} // namespace molvik
