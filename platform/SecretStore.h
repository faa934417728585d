#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

namespace molvik {

// One secret item of the user's keyring, named by service and account.
struct SecretItem {
    QString service;
    QString account;
    bool operator==(const SecretItem&) const = default;
};

// The user's store of secrets. Items are opaque bytes. When the system has no
// store the backend keeps items in memory only and says so through
// persistent(), so the user can be told that a secret will not survive a
// restart.
class SecretStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    enum class Status { Ok, NotFound, Failed };
    struct ReadResult {
        Status status = Status::NotFound;
        QByteArray data; // when Ok
    };

    virtual QCoro::Task<ReadResult> read(SecretItem item) = 0;
    // Replaces the data of an existing item, or adds it.
    virtual QCoro::Task<Status> write(SecretItem item, QByteArray data) = 0;
    // NotFound when there was no such item.
    virtual QCoro::Task<Status> remove(SecretItem item) = 0;

    // False while items are kept in memory only.
    virtual bool persistent() const = 0;

Q_SIGNALS:
    void persistenceChanged();
};

} // namespace molvik
