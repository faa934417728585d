/*
 * Saves a local capture to a cloud library by way of a private staging copy. CloudSource::save has
 * prepare copy and hash the file on a worker thread, which yields the resume key and the size. It
 * then lists the remote items, takes up the one remembered in the defaults under that key or
 * reserves a new one, and uploads the copy unless that item is already complete. Cancellation and
 * canStore are checked again after each wait, since either may have changed meanwhile.
 * captureExtension checks a local file against its item.
 */
#include "library/PrivateSave.h"

#include "account/QuenvarlinApp.h"
#include "account/QuenvarlinID.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace molvik {

namespace {

using Failure = QuenvarlinLibrary::Failure;
using Kind = QuenvarlinLibrary::Failure::Kind;

// What the worker thread found; turned into errors on the main thread.
struct Hashed {
    // Starts as failed, so the early returns after a failed system call only need to set error.
    // size and digest count only with done.
    enum class Outcome { done, refused, changed, cancelled, failed } outcome = Outcome::failed;
    int error = 0;
    qint64 size = 0;
    QByteArray digest;
};

// Copies source to staging (made new, 0600), then hashes the copy in 1 MiB
// pieces, so that the upload reads exactly the bytes of the digest.
Hashed copyAndHash(const QByteArray& source, const QByteArray& staging, std::shared_ptr<std::atomic_bool> stop)
{
    Hashed out;
    struct stat st{};
    if (::stat(source.constData(), &st) != 0) {
        out.error = errno;
        return out;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < CloudSource::kMinSize || st.st_size > CloudSource::kMaxSize) {
        out.outcome = Hashed::Outcome::refused;
        return out;
    }
    const qint64 size = st.st_size;
    if (*stop) {
        out.outcome = Hashed::Outcome::cancelled;
        return out;
    }
    QByteArray piece(CloudSource::kPiece, Qt::Uninitialized);
    {
        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            out.error = errno;
            return out;
        }
        const int copy = ::open(staging.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (copy < 0) {
            out.error = errno;
            ::close(in);
            return out;
        }
        for (;;) {
            const ssize_t n = ::read(in, piece.data(), size_t(piece.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (n > 0 && !writeAll(copy, piece.constData(), n))) {
                out.error = errno;
                break;
            }
            if (n == 0)
                break;
        }
        ::close(in);
        // A delayed write error may surface only at close, so its result counts too, but an
        // earlier error is kept as the first cause.
        if (::close(copy) != 0 && out.error == 0)
            out.error = errno;
        if (out.error != 0)
            return out;
    }
    const int fd = ::open(staging.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 count = 0;
    out.outcome = Hashed::Outcome::done;
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), size_t(piece.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.error = errno;
            out.outcome = Hashed::Outcome::failed;
            break;
        }
        if (n == 0)
            break;
        if (*stop) {
            out.outcome = Hashed::Outcome::cancelled;
            break;
        }
        hash.addData(QByteArrayView(piece.constData(), n));
        count += n;
    }
    ::close(fd);
    // size dates from before the copy, count from the copy itself. A file measured at 5000000
    // bytes that grows by 100 while being copied gives a count of 5000100 and ends as changed.
    if (out.outcome == Hashed::Outcome::done && count != size)
        out.outcome = Hashed::Outcome::changed;
    out.size = size;
    out.digest = hash.result();
    return out;
}

// An empty function counts as a no; it is tested first because calling it would throw
// std::bad_function_call instead of the expected Failure.
void requireStore(const std::function<bool()>& canStore)
{
    if (!canStore || !canStore())
        throw Failure(Kind::SessionChanged);
}

void requireRunning(const CancelToken& cancel)
{
    if (cancel.cancelled())
        throw CloudCancelled();
}

// Removes the staging copy on every way out.
struct Staging {
    QString path;
    ~Staging() { QFile::remove(path); }
};

} // namespace

std::optional<CloudOwner> CloudOwner::make(const QuenvarlinApp& app, const std::optional<QuenvarlinAccount>& account)
{
    if (!account || account->sub.isEmpty())
        return std::nullopt;
    return CloudOwner{app.slug(), account->sub};
}

QCoro::Task<QuenvarlinLibrary::Inventory> CloudLibraryUploads::list(CancelToken cancel)
{
    // The coroutine frame holds its own copy of the client, so the wait does not depend on this
    // object staying alive. reserve and upload do the same.
    const QuenvarlinLibrary library = m_library;
    co_return co_await library.list(cancel);
}

QCoro::Task<PrivateUploadClient::Item> CloudLibraryUploads::reserve(QString title, QString type, qint64 size,
                                                                    CancelToken cancel)
{
    const QuenvarlinLibrary library = m_library;
    co_return co_await library.reserve(title, type, size, cancel);
}

QCoro::Task<PrivateUploadClient::Item> CloudLibraryUploads::upload(QString file, Item item,
                                                                   QuenvarlinLibrary::Progress progress,
                                                                   CancelToken cancel)
{
    const QuenvarlinLibrary library = m_library;
    co_return co_await library.upload(file, item, progress, cancel);
}

std::optional<QString> CloudSource::type() const
{
    const QString extension = QFileInfo(file).suffix().toLower();
    if (extension == QLatin1String("mp4"))
        return QStringLiteral("video/mp4");
    if (extension == QLatin1String("mov"))
        return QStringLiteral("video/quicktime");
    if (extension == QLatin1String("jpeg") || extension == QLatin1String("jpg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    return std::nullopt;
}

QString CloudSource::safeTitle() const
{
    // Works on graphemes, so that cutting never splits an accented letter or an emoji built from
    // several code points.
    constexpr int kLimit = 180;
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    qsizetype start = 0;
    while (characters.size() < kLimit && finder.toNextBoundary() >= 0) {
        const QString character = title.mid(start, finder.position() - start);
        start = finder.position();
        const bool control = std::any_of(character.begin(), character.end(),
                                         [](QChar c) { return c.category() == QChar::Other_Control; });
        characters.append(control ? QStringLiteral(" ") : character);
    }
    const auto blank = [](const QString& c) { return c == QLatin1String(" ") || c == QLatin1String("\t"); };
    while (!characters.isEmpty() && blank(characters.constFirst()))
        characters.removeFirst();
    while (!characters.isEmpty() && blank(characters.constLast()))
        characters.removeLast();
    QString text = characters.join(QString());
    // A grapheme can take several UTF-16 units, so 180 of them may still be too long. 100 emoji of
    // two units each make 200 units; ten are dropped from the end, leaving 180.
    while (text.size() > kLimit && !characters.isEmpty()) {
        characters.removeLast();
        text = characters.join(QString());
    }
    return text.isEmpty() ? QStringLiteral("Capture") : text;
}

QString CloudSource::resumeKey(const CloudOwner& owner, const QByteArray& digest) const
{
    // The array keeps the four fields apart and in a fixed order; changing the order, the case of
    // the id or the Base64 form would give other keys and lose track of items already reserved.
    // Title and path are left out, so renaming the file does not change the key.
    const QJsonArray input{owner.slug, owner.subject, json::uuidUpper(id), QString::fromLatin1(digest.toBase64())};
    // Slashes written as "\/", as the stored keys have always been made.
    const QByteArray text = QJsonDocument(input).toJson(QJsonDocument::Compact).replace("/", "\\/");
    return kKeyPrefix + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64());
}

QCoro::Task<CloudSource::Prepared> CloudSource::prepare(QString staging, CloudOwner owner, CancelToken cancel) const
{
    // Shared by the cancel handler and the worker, so the flag lives as long as either needs it.
    // The paths are likewise captured by value.
    auto stop = std::make_shared<std::atomic_bool>(false);
    const int watch = cancel.onCancel([stop] { *stop = true; });
    const QByteArray source = QFile::encodeName(file);
    const QByteArray target = QFile::encodeName(staging);
    QFuture<Hashed> work = QtConcurrent::run([source, target, stop] { return copyAndHash(source, target, stop); });
    const Hashed hashed = co_await work;
    cancel.forget(watch);
    switch (hashed.outcome) {
    case Hashed::Outcome::done:
        break;
    case Hashed::Outcome::refused:
        // 413 stands for every refusal of the worker: too large, but also under 12 bytes or not a
        // regular file.
        throw Failure::http(413);
    case Hashed::Outcome::changed:
        throw Failure(Kind::SourceChanged);
    case Hashed::Outcome::cancelled:
        throw CloudCancelled();
    case Hashed::Outcome::failed:
        throw std::system_error(hashed.error, std::generic_category());
    }
    co_return Prepared{resumeKey(owner, hashed.digest), hashed.size};
}

// client and defaults are held by reference over several waits, so both must outlive the task.
// Cancellation is tested before canStore, so a cancelled save reports CloudCancelled even when the
// session has changed as well.
QCoro::Task<QuenvarlinLibrary::Item> CloudSource::save(PrivateUploadClient& client, CloudOwner owner,
                                                       UserDefaults& defaults, std::function<bool()> canStore,
                                                       QuenvarlinLibrary::Progress progress,
                                                       QString temporaryFolder, CancelToken cancel) const
{
    // The save works on its own copy of the source.
    const CloudSource source = *this;
    requireRunning(cancel);
    requireStore(canStore);
    const std::optional<QString> mime = source.type();
    if (!mime)
        throw Failure::http(415);

    // The staging copy is private content: an owner-only folder, a fresh name.
    if (!ensureFolder(temporaryFolder, kOwnerOnlyFolder))
        throw std::system_error(errno ? errno : EACCES, std::generic_category());
    // Must exist before the copy is started, so that a half-written file is removed too when
    // prepare throws. Removing a path that was never created does nothing.
    const Staging staging{temporaryFolder + QLatin1Char('/') + json::uuidUpper(QUuid::createUuid())};
    const Prepared prepared = co_await source.prepare(staging.path, owner, cancel);

    requireRunning(cancel);
    requireStore(canStore);
    const QuenvarlinLibrary::Inventory inventory = co_await client.list(cancel);

    requireRunning(cancel);
    requireStore(canStore);
    if (inventory.maxBytes < prepared.size)
        throw Failure::http(413);

    std::optional<QuenvarlinLibrary::Item> item;
    // A remembered id counts only if its item is still in the list; otherwise a new one is
    // reserved and its id replaces the old.
    if (const std::optional<QString> remembered = defaults.string(prepared.key)) {
        const auto found = std::find_if(inventory.items.begin(), inventory.items.end(),
                                        [&](const QuenvarlinLibrary::Item& i) { return i.id == *remembered; });
        if (found != inventory.items.end()) {
            // The key covers the content but not the type, so a mismatch can arise when the file's
            // extension has changed, say from mov to mp4, since the item was reserved.
            if (found->type != *mime || found->size != prepared.size)
                throw Failure(Kind::SourceChanged);
            item = *found;
        }
    }
    if (!item) {
        item = co_await client.reserve(source.safeTitle(), *mime, prepared.size, cancel);
        // Stored at once, before the checks below and the upload: if either stops the save, the
        // next one finds this reservation instead of making another.
        defaults.setString(prepared.key, item->id);
    }

    requireRunning(cancel);
    requireStore(canStore);
    if (item->complete)
        co_return *item;

    const QuenvarlinLibrary::Item sent = co_await client.upload(staging.path, *item, progress, cancel);
    requireRunning(cancel);
    requireStore(canStore);
    if (!sent.complete)
        throw Failure(Kind::Incomplete);
    co_return sent;
}

// The item must be complete and the file exactly item.size bytes long before its type is looked
// at. The mapping mirrors CloudSource::type, except that a capture uploaded as jpg comes back as
// jpeg, since both share one MIME type.
QString captureExtension(const QuenvarlinLibrary::Item& item, const QString& file)
{
    if (!item.complete)
        throw Failure(Kind::Incomplete);
    struct stat st{};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        throw std::system_error(errno, std::generic_category());
    if (!S_ISREG(st.st_mode) || qint64(st.st_size) != item.size)
        throw Failure(Kind::InvalidResponse);
    if (item.type == QLatin1String("video/mp4"))
        return QStringLiteral("mp4");
    if (item.type == QLatin1String("video/quicktime"))
        return QStringLiteral("mov");
    if (item.type == QLatin1String("image/png"))
        return QStringLiteral("png");
    if (item.type == QLatin1String("image/jpeg"))
        return QStringLiteral("jpeg");
    throw Failure(Kind::InvalidResponse);
}

} // namespace molvik
