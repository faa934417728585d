#pragma once

#include "account/QuenvarlinLibrary.h"
#include "library/Clip.h"
#include "library/PrivateSave.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class Library;
class QuenvarlinID;

// The sentence a failed private-copy operation shows.
QString privateCopyFailureText(std::exception_ptr error);

// The storage summary of a listing, as the list shows it.
struct CloudUsage {
    QString used;     // "1.2 MB of 5 GB used"
    double fraction = 0; // (used + reserved) / quota, at most 1
    QString reserved; // empty when nothing is reserved
    bool operator==(const CloudUsage&) const = default;
};
CloudUsage cloudUsage(const QuenvarlinLibrary::Inventory& inventory, const QLocale& locale = QLocale());
// Under an item's title: its size, and whether its upload is unfinished.
QString cloudItemDetail(const QuenvarlinLibrary::Item& item, const QLocale& locale = QLocale());

// The private copies of one owner's cloud library: the listing, and the one
// operation at a time that saves a capture, downloads a copy into the
// library, deletes a copy or lists again. Every step of an operation after a
// wait goes on only while its token is still the running one and the
// signed-in account is still the owner; otherwise it ends without a word.
class PrivateCopies : public Observable {
    Q_OBJECT
public:
    using Item = QuenvarlinLibrary::Item;
    using Inventory = QuenvarlinLibrary::Inventory;
    // The client of the signed-in session; throws IdentityIssue when there
    // is none. The identity's own unless given.
    using ClientSource = std::function<QuenvarlinLibrary()>;

    struct Action {
        enum class Kind { upload, restore, remove, load };
        Kind kind = Kind::load;
        std::optional<CloudSource> source;
        std::optional<Item> item;
        static Action upload(CloudSource source) { return {Kind::upload, std::move(source), std::nullopt}; }
        static Action restore(Item item) { return {Kind::restore, std::nullopt, std::move(item)}; }
        static Action remove(Item item) { return {Kind::remove, std::nullopt, std::move(item)}; }
        static Action load() { return {}; }
    };

    static inline const QString kChecking = QStringLiteral("Checking cloud storage…");
    static inline const QString kStopped = QStringLiteral("Stopped. Refresh to check progress.");

    PrivateCopies(Library& library, std::optional<Clip> clip, QuenvarlinID& identity, CloudOwner owner,
                  ClientSource client = {}, QObject* parent = nullptr);
    ~PrivateCopies() override;

    const CloudOwner& owner() const { return m_owner; }
    QuenvarlinID& identity() const { return m_identity; }
    // The signed-in account is still the owner.
    bool current() const;
    // The capture to save: the opened clip while the library still shows it,
    // under its current title.
    std::optional<CloudSource> source() const;

    const std::optional<Inventory>& inventory() const { return m_inventory; }
    const std::optional<Item>& pendingDelete() const { return m_pendingDelete; }
    void setPendingDelete(std::optional<Item> item) { set(m_pendingDelete, std::move(item)); }
    bool running() const { return bool(m_transfer); }
    const std::optional<QUuid>& operation() const { return m_operation; }
    const std::optional<double>& fraction() const { return m_fraction; }
    const std::optional<QString>& message() const { return m_message; }
    const QString& status() const { return m_status; }
    bool uploading() const { return m_uploading; }

    void start(Action action, bool refresh);
    void stop();
    // The running operation's Cancel: a stopped save lists the copies again.
    void cancel();

private:
    bool live(const QUuid& token, const CancelToken& alive) const;
    void close(const QUuid& token);
    std::function<void(qint64, qint64)> reporter(QUuid token);
    QCoro::Task<> perform(QUuid token, Action action, bool refresh, CancelToken cancel);
    // Takes the listing while the operation is still live; throws the client's failures.
    QCoro::Task<> list(QUuid token, QuenvarlinLibrary client, CancelToken cancel);
    QCoro::Task<> fail(QUuid token, std::exception_ptr error, CancelToken cancel);
    void identityChanged();

    Library& m_library;
    std::optional<Clip> m_clip;
    QuenvarlinID& m_identity;
    CloudOwner m_owner;
    ClientSource m_client;

    std::optional<Inventory> m_inventory;
    std::optional<Item> m_pendingDelete;
    // The running operation's cancellation; set while one runs.
    std::unique_ptr<CancelSource> m_transfer;
    std::optional<QUuid> m_operation;
    std::optional<double> m_fraction;
    std::optional<QString> m_message;
    QString m_status;
    bool m_uploading = false;
    bool m_wasCurrent = false;
    CancelSource m_alive;
};

} // namespace molvik
