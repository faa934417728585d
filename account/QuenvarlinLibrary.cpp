/*
 * Moves files to and from the cloud library in parts of 4194304 bytes and lists, reserves and
 * deletes items there. Every service call goes through request(), which sends within the session
 * and turns a status outside 200 to 299 into a Failure. Items are checked with valid() before use,
 * whether they come from a reply or from the caller, so the part arithmetic can rely on their
 * numbers. An upload starts from a reserved item and follows its nextPart; a download needs a
 * complete item and builds a temporary file that gets its final name at the end.
 */
#include "account/QuenvarlinLibrary.h"

#include "platform/Files.h"
#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace molvik {

namespace {

using Failure = QuenvarlinLibrary::Failure;
using Kind = QuenvarlinLibrary::Failure::Kind;

// JSON answers: an inventory may list many items, an item is small.
constexpr qint64 kMaxInventory = 16 * 1024 * 1024;
constexpr qint64 kMaxItemAnswer = 64 * 1024;
// Room for an error page in place of a short last part.
constexpr qint64 kMaxPartSlack = 64 * 1024;

// Call it straight after the failed system call, before anything else can overwrite errno.
[[noreturn]] void throwErrno()
{
    throw std::system_error(errno, std::generic_category());
}

// Decoding proves only that the fields are there with the right types; valid() then checks that
// their values agree with each other.
QuenvarlinLibrary::Item checkedItem(const QByteArray& body)
{
    auto item = QuenvarlinLibrary::Item::fromJson(json::parseObject(body));
    if (!item.valid())
        throw Failure(Kind::InvalidResponse);
    return item;
}

void requireValid(const QuenvarlinLibrary::Item& item)
{
    if (!item.valid())
        throw Failure(Kind::InvalidResponse);
}

// A file descriptor that is closed on every way out; close errors that
// matter are taken by close() before.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int close()
    {
        if (m_fd < 0)
            return 0;
        const int rc = ::close(m_fd);
        // Forgetting the number makes a second close() return 0 and do nothing. Without this the
        // destructor could close an unrelated file that had since been given the same number.
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// Removes the temporary file unless it was moved into place.
class TemporaryPath {
public:
    explicit TemporaryPath(QByteArray path) : m_path(std::move(path)) {}
    ~TemporaryPath()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    const QByteArray& path() const { return m_path; }
    // An empty path tells the destructor that there is nothing to remove.
    void release() { m_path.clear(); }

private:
    QByteArray m_path;
};

// Collects short reads until want bytes are in, and retries a read interrupted by a signal. A
// result below want therefore means the end of the file; other errors throw.
qint64 readUpTo(int fd, char* into, qint64 want)
{
    qint64 got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, into + got, size_t(want - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

// Item

QuenvarlinLibrary::Item QuenvarlinLibrary::Item::fromJson(const QJsonObject& o)
{
    // No check of values happens here, so a caller must still run valid() on the result.
    Item item;
    item.id = json::require<QString>(o, QStringLiteral("id"));
    item.title = json::require<QString>(o, QStringLiteral("title"));
    item.type = json::require<QString>(o, QStringLiteral("type"));
    item.size = json::require<qint64>(o, QStringLiteral("size"));
    item.createdAt = json::require<QString>(o, QStringLiteral("createdAt"));
    item.partBytes = json::require<qint64>(o, QStringLiteral("partBytes"));
    item.parts = json::require<qint64>(o, QStringLiteral("parts"));
    item.nextPart = json::require<qint64>(o, QStringLiteral("nextPart"));
    item.complete = json::require<bool>(o, QStringLiteral("complete"));
    return item;
}

QJsonObject QuenvarlinLibrary::Item::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("size"), size);
    o.insert(QStringLiteral("createdAt"), createdAt);
    o.insert(QStringLiteral("partBytes"), partBytes);
    o.insert(QStringLiteral("parts"), parts);
    o.insert(QStringLiteral("nextPart"), nextPart);
    o.insert(QStringLiteral("complete"), complete);
    return o;
}

bool QuenvarlinLibrary::Item::valid() const
{
    // Text that is not a UUID parses as the all-zero one, whose text differs;
    // the all-zero UUID itself is valid.
    if (QUuid::fromString(id).toString(QUuid::WithoutBraces) != id)
        return false;
    // Both bounds are allowed. Testing the size first also keeps the part count below small: the
    // largest size makes 512 parts.
    if (size < kMinSize || size > kMaxSize)
        return false;
    if (partBytes != kPartBytes)
        return false;
    // Division rounded up: 4194304 bytes make 1 part and 4194305 bytes make 2.
    if (parts != (size + kPartBytes - 1) / kPartBytes)
        return false;
    if (nextPart < 0 || nextPart > parts)
        return false;
    // nextPart equal to parts means nothing is left to send, and the flag has to say the same.
    if (complete != (nextPart == parts))
        return false;
    return acceptedType(type);
}

// Expects n from 0 to parts - 1. For 10000000 bytes in 3 parts, parts 0 and 1 have 4194304 bytes
// and part 2 has 10000000 - 8388608 = 1611392; n = 3 would give a negative length.
qint64 QuenvarlinLibrary::Item::partLength(qint64 n) const
{
    return std::min(size - n * kPartBytes, kPartBytes);
}

// The items are decoded but not validated, which list() does afterwards; the totals are taken as
// the service gives them.
QuenvarlinLibrary::Inventory QuenvarlinLibrary::Inventory::fromJson(const QJsonObject& o)
{
    Inventory inventory;
    for (const QJsonValue& value : json::require<QJsonArray>(o, QStringLiteral("items")))
        inventory.items.push_back(Item::fromJson(json::decode<QJsonObject>(value)));
    inventory.usedBytes = json::require<qint64>(o, QStringLiteral("usedBytes"));
    inventory.reservedBytes = json::require<qint64>(o, QStringLiteral("reservedBytes"));
    inventory.quotaBytes = json::require<qint64>(o, QStringLiteral("quotaBytes"));
    inventory.maxBytes = json::require<qint64>(o, QStringLiteral("maxBytes"));
    inventory.maxItems = json::require<qint64>(o, QStringLiteral("maxItems"));
    return inventory;
}

// The match is exact and case-sensitive, so "image/PNG" is refused.
bool QuenvarlinLibrary::acceptedType(const QString& type)
{
    return type == QLatin1String("video/mp4") || type == QLatin1String("video/quicktime") ||
           type == QLatin1String("image/png") || type == QLatin1String("image/jpeg");
}

// Client

QuenvarlinLibrary::QuenvarlinLibrary(CloudTransport transport, QUrl base, QString token, SessionCheck current)
    : m_transport(std::move(transport)), m_base(std::move(base)), m_token(std::move(token)),
      m_current(std::move(current))
{
}

// Covers the moments around local file work, when no request is being sent that would check the
// session itself.
void QuenvarlinLibrary::checkSession(const CancelToken& cancel) const
{
    requireSession<Failure>(m_token, m_current, cancel);
}

QCoro::Task<QByteArray> QuenvarlinLibrary::request(QByteArray method, QStringList path, QByteArray body,
                                                   QByteArray contentType, qint64 maxBody,
                                                   CancelToken cancel) const
{
    CloudTransport::Request r;
    r.method = method;
    r.url = appendingPath(m_base, path);
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    r.timeout = kTimeout;
    r.maxBody = maxBody;
    // sendInSession keeps its own copies: the caller's value may go while it runs.
    const HttpResponse response =
        co_await sendInSession<Failure>(m_transport, std::move(r), m_token, m_base, m_current, cancel);
    // A redirect status that arrives here counts as a failure as well.
    if (response.status < 200 || response.status > 299)
        throw Failure::http(response.status);
    co_return response.body;
}

QCoro::Task<QuenvarlinLibrary::Inventory> QuenvarlinLibrary::list(CancelToken cancel) const
{
    const QByteArray body = co_await request(QByteArrayLiteral("GET"), {}, {}, {}, kMaxInventory, cancel);
    Inventory inventory = Inventory::fromJson(json::parseObject(body));
    // One invalid item fails the whole listing; it is not dropped quietly.
    for (const Item& item : inventory.items)
        requireValid(item);
    co_return inventory;
}

QCoro::Task<QuenvarlinLibrary::Item> QuenvarlinLibrary::reserve(QString title, QString type, qint64 size,
                                                                CancelToken cancel) const
{
    QJsonObject metadata;
    metadata.insert(QStringLiteral("title"), title);
    metadata.insert(QStringLiteral("type"), type);
    metadata.insert(QStringLiteral("size"), size);
    const QByteArray encoded = QJsonDocument(metadata).toJson(QJsonDocument::Compact);
    const QByteArray body = co_await request(QByteArrayLiteral("POST"), {}, encoded,
                                             QByteArrayLiteral("application/json"), kMaxItemAnswer, cancel);
    Item item = checkedItem(body);
    // The reservation must match what was asked for and start at part 0, because upload() later
    // holds the file to this size. The title is not compared.
    if (item.size != size || item.type != type || item.nextPart != 0)
        throw Failure(Kind::InvalidResponse);
    co_return item;
}

QCoro::Task<QuenvarlinLibrary::Item> QuenvarlinLibrary::upload(QString file, Item item, Progress progress,
                                                               CancelToken cancel) const
{
    requireValid(item);
    checkSession(cancel);

    const QByteArray filePath = QFile::encodeName(file);
    Fd fd(::open(filePath.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwErrno();
    // Seeking to the end yields the length of the open file, which must equal the reserved size
    // before any part is sent.
    const off_t length = ::lseek(fd.get(), 0, SEEK_END);
    if (length < 0)
        throwErrno();
    if (qint64(length) != item.size)
        throw Failure(Kind::SourceChanged);
    // Resumes where the service stopped: with nextPart 2, reading starts at byte 8388608. This
    // also undoes the seek to the end.
    if (::lseek(fd.get(), off_t(item.nextPart * kPartBytes), SEEK_SET) < 0)
        throwErrno();

    qint64 n = item.nextPart;
    // Everything is already there, so the item comes back unchanged, with no request and no
    // progress call.
    if (n == item.parts)
        co_return item;

    QByteArray part;
    for (;;) {
        if (cancel.cancelled())
            throw CloudCancelled();
        const qint64 want = item.partLength(n);
        part.resize(want);
        // The length matched earlier, so a short read means that the file has shrunk in the
        // meantime.
        if (readUpTo(fd.get(), part.data(), want) != want)
            throw Failure(Kind::SourceChanged);
        const QStringList path{item.id, QString::number(n)};
        const QByteArray body = co_await request(QByteArrayLiteral("PUT"), path, part,
                                                 QByteArrayLiteral("application/octet-stream"), kMaxItemAnswer,
                                                 cancel);
        Item after = checkedItem(body);
        // The reply must describe the same item, moved on by exactly one part. Since checkedItem()
        // has tied the complete flag to nextPart, the reply to the last part is known to be
        // complete.
        if (after.id != item.id || after.size != item.size || after.type != item.type || after.nextPart != n + 1)
            throw Failure(Kind::InvalidResponse);
        // Capped because the last part is usually shorter: for 10000000 bytes the reports are
        // 4194304, 8388608 and then 10000000, not 12582912.
        if (progress)
            progress(std::min((n + 1) * kPartBytes, item.size), item.size);
        if (n + 1 == item.parts)
            co_return after;
        ++n;
    }
}

QCoro::Task<> QuenvarlinLibrary::download(Item item, QString destination, Progress progress,
                                          CancelToken cancel) const
{
    requireValid(item);
    if (!item.complete)
        throw Failure(Kind::Incomplete);
    checkSession(cancel);

    const QByteArray target = QFile::encodeName(destination);
    const QString folder = QFileInfo(destination).absolutePath();
    // The temporary file sits in the destination's own folder so that the final rename stays
    // within one file system. The random name keeps parallel downloads apart.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".partial");
    // Declared before the descriptor, so on a failure the file is closed first and removed second.
    TemporaryPath temporary(QFile::encodeName(folder + QLatin1Char('/') + name));
    // Private until whole, and never a file that was there before.
    Fd fd(::open(temporary.path().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // The open may have failed because a file of that name exists, and the destructor must not
        // delete it.
        temporary.release(); // not ours
        throwErrno();
    }

    for (qint64 n = 0; n < item.parts; ++n) {
        const qint64 want = item.partLength(n);
        const QStringList path{item.id, QString::number(n)};
        const QByteArray body =
            co_await request(QByteArrayLiteral("GET"), path, {}, {}, want + kMaxPartSlack, cancel);
        // The request allows more than the expected length, so the exact size is checked here; one
        // byte too many or too few would shift or truncate the file.
        if (body.size() != want)
            throw Failure(Kind::InvalidResponse);
        if (!writeAll(fd.get(), body.constData(), body.size()))
            throwErrno();
        if (progress)
            progress(std::min((n + 1) * kPartBytes, item.size), item.size);
    }
    // The data is flushed and the close result checked before the rename, so a late write error
    // cannot leave a damaged file under the final name.
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        throwErrno();
    // The session may have ended since the last part arrived; in that case the finished temporary
    // file is discarded.
    checkSession(cancel);
    if (renameNoReplace(temporary.path().constData(), target.constData()) != 0)
        throwErrno();
    // The file now bears its final name, so there is no temporary one left to remove.
    temporary.release();
}

QCoro::Task<> QuenvarlinLibrary::deleteCloudCopy(Item item, CancelToken cancel) const
{
    // Among other things this ensures that the id is a canonical UUID before it becomes part of
    // the request path.
    requireValid(item);
    const QStringList path{item.id};
    // The reply body is ignored: a status from 200 to 299 is enough, and anything else has already
    // thrown.
    co_await request(QByteArrayLiteral("DELETE"), path, {}, {}, kMaxItemAnswer, cancel);
}

} // namespace molvik
