#pragma once

#include "account/QuenvarlinLibrary.h"
#include "platform/Cancel.h"

#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace molvik {

class QuenvarlinApp;
class UserDefaults;
struct QuenvarlinAccount;

// Whose private cloud library a copy goes into.
struct CloudOwner {
    QString slug;
    QString subject;

    // None without an account or with an empty subject.
    static std::optional<CloudOwner> make(const QuenvarlinApp& app, const std::optional<QuenvarlinAccount>& account);
    bool operator==(const CloudOwner&) const = default;
};

// What a private save needs of the cloud library client.
class PrivateUploadClient {
public:
    using Item = QuenvarlinLibrary::Item;
    virtual ~PrivateUploadClient() = default;
    virtual QCoro::Task<QuenvarlinLibrary::Inventory> list(CancelToken cancel) = 0;
    virtual QCoro::Task<Item> reserve(QString title, QString type, qint64 size, CancelToken cancel) = 0;
    virtual QCoro::Task<Item> upload(QString file, Item item, QuenvarlinLibrary::Progress progress,
                                     CancelToken cancel) = 0;
};

// The account package's client in that role.
class CloudLibraryUploads final : public PrivateUploadClient {
public:
    explicit CloudLibraryUploads(QuenvarlinLibrary library) : m_library(std::move(library)) {}
    QCoro::Task<QuenvarlinLibrary::Inventory> list(CancelToken cancel) override;
    QCoro::Task<Item> reserve(QString title, QString type, qint64 size, CancelToken cancel) override;
    QCoro::Task<Item> upload(QString file, Item item, QuenvarlinLibrary::Progress progress,
                             CancelToken cancel) override;

private:
    QuenvarlinLibrary m_library;
};

// One local capture to copy privately into the signed-in account's cloud
// library, resumably: the item reserved for the same owner and content is
// remembered under a resume key and continued from its next part.
//
// Errors: QuenvarlinLibrary::Failure (413 and 415 for a file the service
// would refuse, SessionChanged when canStore says no, SourceChanged,
// Incomplete), CloudCancelled, and the client's and the file system's own.
struct CloudSource {
    static constexpr qint64 kMinSize = 12;
    static constexpr qint64 kMaxSize = 2147483648LL;
    static constexpr qint64 kPiece = 1048576;
    static inline const QString kKeyPrefix = QStringLiteral("privateLibrary.v1.");

    QString file;
    QUuid id;
    QString title;

    // The MIME type by the file's extension; none for anything else.
    std::optional<QString> type() const;
    // The title for the cloud item: at most 180 characters and 180 UTF-16
    // units, control characters as blanks, trimmed, "Capture" when empty.
    QString safeTitle() const;

    struct Prepared {
        QString key;
        qint64 size = 0;
    };
    // Copies the file to staging and hashes the copy off the main thread.
    QCoro::Task<Prepared> prepare(QString staging, CloudOwner owner, CancelToken cancel) const;
    // The resume key for this owner and a content digest (Base64 of SHA-256).
    QString resumeKey(const CloudOwner& owner, const QByteArray& digest) const;

    // The finished cloud item. canStore is asked before every remote step;
    // progress hears (bytes sent, item size). The staging copy lies in
    // temporaryFolder and is removed on every way out.
    QCoro::Task<QuenvarlinLibrary::Item> save(PrivateUploadClient& client, CloudOwner owner, UserDefaults& defaults,
                                              std::function<bool()> canStore,
                                              QuenvarlinLibrary::Progress progress, QString temporaryFolder,
                                              CancelToken cancel = {}) const;
};

// The extension a downloaded copy of the item gets, after checking that the
// file is whole. Throws Failure(Incomplete) or Failure(InvalidResponse).
QString captureExtension(const QuenvarlinLibrary::Item& item, const QString& file);

} // namespace molvik
