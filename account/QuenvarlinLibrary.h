#pragma once

#include "account/CloudTransport.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// The client of the account's private cloud library: items stored in 4 MiB
// parts. A value bound to one endpoint, one token and one session check; it
// keeps no state between calls (the service's item says where an upload stands).
//
// A call uses the client until it ends: keep the value while it runs.
//
// Errors: Failure for the cases below; CloudCancelled, CloudConnectionError,
// json::DecodeError (a reply that does not decode) and std::system_error (the
// file system) pass through.
class QuenvarlinLibrary {
public:
    static constexpr qint64 kPartBytes = 4194304;
    static constexpr qint64 kMinSize = 12;
    static constexpr qint64 kMaxSize = 2147483648LL;
    static constexpr auto kTimeout = std::chrono::seconds(90);

    struct Item {
        QString id; // canonical lower-case UUID
        QString title;
        QString type;
        qint64 size = 0;
        QString createdAt; // as the service writes it
        qint64 partBytes = kPartBytes;
        qint64 parts = 0;
        qint64 nextPart = 0;
        bool complete = false;

        static Item fromJson(const QJsonObject& object); // throws json::DecodeError
        QJsonObject toJson() const;
        bool valid() const;
        // Bytes of part n: [n × 4 MiB, min((n + 1) × 4 MiB, size)).
        qint64 partLength(qint64 n) const;
        bool operator==(const Item&) const = default;
    };

    struct Inventory {
        std::vector<Item> items;
        qint64 usedBytes = 0;
        qint64 reservedBytes = 0;
        qint64 quotaBytes = 0;
        qint64 maxBytes = 0;
        qint64 maxItems = 0;

        static Inventory fromJson(const QJsonObject& object); // throws json::DecodeError
    };

    class Failure : public std::exception {
    public:
        enum class Kind { Http, SessionChanged, InvalidResponse, SourceChanged, Incomplete };
        explicit Failure(Kind kind, int status = 0) : m_kind(kind), m_status(kind == Kind::Http ? status : 0) {}
        static Failure http(int status) { return Failure(Kind::Http, status); }
        Kind kind() const { return m_kind; }
        int status() const { return m_status; } // for Http
        bool operator==(const Failure& other) const { return m_kind == other.m_kind && m_status == other.m_status; }
        const char* what() const noexcept override { return "cloud library failure"; }

    private:
        Kind m_kind;
        int m_status;
    };

    // Bytes done, total bytes.
    using Progress = std::function<void(qint64, qint64)>;

    static bool acceptedType(const QString& type);

    QuenvarlinLibrary(CloudTransport transport, QUrl base, QString token, SessionCheck current);

    const QUrl& base() const { return m_base; }
    const QString& token() const { return m_token; }
    const CloudTransport& transport() const { return m_transport; }

    QCoro::Task<Inventory> list(CancelToken cancel = {}) const;
    QCoro::Task<Item> reserve(QString title, QString type, qint64 size, CancelToken cancel = {}) const;
    // Sends the file into the reserved item from its nextPart on; returns the
    // item as the service reports it after the last part.
    QCoro::Task<Item> upload(QString file, Item item, Progress progress = {}, CancelToken cancel = {}) const;
    // Fetches a complete item into destination, which must not exist; the
    // destination appears only whole, and a failure leaves no file behind.
    QCoro::Task<> download(Item item, QString destination, Progress progress = {}, CancelToken cancel = {}) const;
    QCoro::Task<> deleteCloudCopy(Item item, CancelToken cancel = {}) const;

private:
    void checkSession(const CancelToken& cancel) const;
    QCoro::Task<QByteArray> request(QByteArray method, QStringList path, QByteArray body, QByteArray contentType,
                                    qint64 maxBody, CancelToken cancel) const;

    CloudTransport m_transport;
    QUrl m_base;
    QString m_token;
    SessionCheck m_current;
};

} // namespace molvik
