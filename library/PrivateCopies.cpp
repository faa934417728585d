/*
 * Runs one cloud transfer at a time for an account's private library and publishes its status,
 * progress, message and inventory. start() marks the operation with a fresh token and launches
 * perform(), which does the work, lists the library again where needed, words a failure through
 * fail() and ends with close(). Transfers suspend, so after each await the code first asks whether
 * the object still exists and then whether its token and account still hold. Stopping clears the
 * token, which leaves late results and progress reports without effect.
 */
#include "library/PrivateCopies.h"

#include "account/AccountSheet.h"
#include "account/QuenvarlinID.h"
#include "library/Library.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>

namespace molvik {

namespace {

using Failure = QuenvarlinLibrary::Failure;
using Kind = QuenvarlinLibrary::Failure::Kind;

const QString kUnfinished = QStringLiteral("Couldn’t finish the transfer. Refresh and try again.");
const QString kAccess = QStringLiteral("Check your account access and try again.");

// Rethrows to learn the type, the only way to look into an exception_ptr; error must not be null.
// Anything but a Failure gives nothing, which callers treat as an unknown cause.
std::optional<Failure> classify(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure;
    } catch (...) {
    }
    return std::nullopt;
}

bool isHttp(const std::optional<Failure>& f, std::initializer_list<int> statuses)
{
    return f && f->kind() == Kind::Http && std::find(statuses.begin(), statuses.end(), f->status()) != statuses.end();
}

} // namespace

QString privateCopyFailureText(std::exception_ptr error)
{
    const std::optional<Failure> failure = classify(error);
    if (!failure)
        return kUnfinished;
    switch (failure->kind()) {
    case Kind::SessionChanged: return kAccess;
    case Kind::SourceChanged: return QStringLiteral("The original changed. Reopen the capture to try again.");
    case Kind::InvalidResponse:
    case Kind::Incomplete: return kUnfinished;
    case Kind::Http: break;
    }
    // Only Kind::Http gets here; the other kinds have returned above.
    switch (failure->status()) {
    case 400:
    case 415: return QStringLiteral("Use an MP4, MOV, PNG or JPEG capture.");
    case 401:
    case 403: return kAccess;
    case 404:
    case 409: return QStringLiteral("The cloud library changed. Check the current copies before retrying.");
    case 413: return QStringLiteral("Check your file size and available cloud space. Each file can be up to 2 GiB.");
    case 429:
    case 503: return QStringLiteral("Cloud storage is temporarily unavailable. Try again later.");
    default: return kUnfinished;
    }
}

CloudUsage cloudUsage(const QuenvarlinLibrary::Inventory& inventory, const QLocale& locale)
{
    CloudUsage usage;
    usage.used = formatByteCount(inventory.usedBytes, locale) + QStringLiteral(" of ") +
                 formatByteCount(inventory.quotaBytes, locale) + QStringLiteral(" used");
    // A quota of 0 counts as 1, so the division below is defined.
    const double quota = double(std::max<qint64>(inventory.quotaBytes, 1));
    // Reserved space counts as taken: 600 used and 200 reserved of 1000 give 0.8. The sum is made
    // in double, where it cannot overflow, and the clamp holds an overdrawn account at 1.
    usage.fraction = std::clamp((double(inventory.usedBytes) + double(inventory.reservedBytes)) / quota, 0.0, 1.0);
    if (inventory.reservedBytes >= 1)
        usage.reserved = formatByteCount(inventory.reservedBytes, locale) +
                         QStringLiteral(" reserved. To resume, reopen the original capture within 24 hours of the "
                                        "last upload progress.");
    return usage;
}

QString cloudItemDetail(const QuenvarlinLibrary::Item& item, const QLocale& locale)
{
    return formatByteCount(item.size, locale) + (item.complete ? QString() : QStringLiteral(" · Incomplete"));
}

PrivateCopies::PrivateCopies(Library& library, std::optional<Clip> clip, QuenvarlinID& identity, CloudOwner owner,
                             ClientSource client, QObject* parent)
    : Observable(parent),
      m_library(library),
      m_clip(std::move(clip)),
      m_identity(identity),
      m_owner(std::move(owner)),
      m_client(std::move(client))
{
    // The default source asks the identity at each call, so each operation, and the new listing in
    // fail(), gets a client made at that moment.
    if (!m_client) {
        QuenvarlinID* id = &m_identity;
        m_client = [id] { return id->library(); };
    }
    // Set before the signal is connected, so the first change of identity is compared with a real
    // starting state.
    m_wasCurrent = current();
    connect(&m_identity, &Observable::changed, this, &PrivateCopies::identityChanged);
    // source() depends on the library's visible clips, so a change there is a change here.
    connect(&m_library, &Observable::changed, this, &Observable::changed);
}

PrivateCopies::~PrivateCopies()
{
    // Suspended transfers hold their own copy of this token; on resuming they see it cancelled and
    // return before using members.
    m_alive.cancel();
    m_transfer.reset();
}

bool PrivateCopies::current() const
{
    return CloudOwner::make(m_identity.app(), m_identity.account()) == m_owner;
}

// Looks the clip up by id at each call, so a new title is picked up and a clip no longer visible
// gives nothing. m_clip itself may be out of date.
std::optional<CloudSource> PrivateCopies::source() const
{
    if (!m_clip)
        return std::nullopt;
    for (const Clip& shown : m_library.visibleClips())
        if (shown.id == m_clip->id)
            return CloudSource{m_library.fileOf(shown), shown.id, shown.title};
    return std::nullopt;
}

void PrivateCopies::identityChanged()
{
    const bool now = current();
    // Only the step from the right account to another one counts, and only an upload is stopped at
    // once; other operations notice through live() when they resume.
    const bool lost = m_wasCurrent && !now;
    m_wasCurrent = now;
    if (lost && m_uploading)
        stop();
    // The account's name and busy state show in the list.
    Q_EMIT changed();
}

void PrivateCopies::start(Action action, bool refresh)
{
    // m_transfer doubles as the busy mark: a second start is dropped without a message until
    // close() or stop() clears it.
    if (m_transfer || !current())
        return;
    const QUuid token = QUuid::createUuid();
    set(m_operation, std::optional<QUuid>(token));
    set(m_message, std::optional<QString>());
    set(m_status, kChecking);
    if (action.kind == Action::Kind::upload)
        set(m_uploading, true);
    m_transfer = std::make_unique<CancelSource>();
    // Taken before the signal: a listener may call stop(), which destroys m_transfer, and
    // perform() then gets a token already cancelled.
    const CancelToken cancel = m_transfer->token();
    Q_EMIT changed();
    perform(token, std::move(action), refresh, cancel);
}

// Clears the token before cancelling, so whatever the cancelled transfer still throws or reports
// belongs to no current operation and cannot replace the message set here.
void PrivateCopies::stop()
{
    set(m_operation, std::optional<QUuid>());
    if (m_transfer) {
        m_transfer->cancel();
        m_transfer.reset();
        Q_EMIT changed();
    }
    set(m_uploading, false);
    set(m_fraction, std::optional<double>());
    set(m_message, std::optional<QString>(kStopped));
}

void PrivateCopies::cancel()
{
    // Read first, because stop() resets m_uploading. Only a stopped upload is followed by a new
    // listing.
    const bool wasSaving = m_uploading;
    stop();
    if (wasSaving)
        start(Action::load(), false);
}

bool PrivateCopies::live(const QUuid& token, const CancelToken& alive) const
{
    // A matching token is not enough: the account may have changed while the operation ran.
    return !alive.cancelled() && m_operation == token && current();
}

void PrivateCopies::close(const QUuid& token)
{
    // An operation that was stopped and replaced still comes through here; without this test it
    // would clear the state of its successor.
    if (m_operation != token)
        return;
    set(m_operation, std::optional<QUuid>());
    if (m_transfer) {
        m_transfer.reset();
        Q_EMIT changed();
    }
    set(m_uploading, false);
    set(m_fraction, std::optional<double>());
}

std::function<void(qint64, qint64)> PrivateCopies::reporter(QUuid token)
{
    QPointer<PrivateCopies> self(this);
    return [self, token](qint64 done, qint64 total) {
        // Reports may come from any thread; the main thread decides.
        QMetaObject::invokeMethod(
            self.data(),
            [self, token, done, total] {
                // Tested on delivery, not on sending, since a queued report can arrive after its
                // operation ended or another began. 3 of 4 bytes sets 0.75; an unknown total sets
                // nothing.
                if (self && self->m_operation == token && self->current() && total > 0)
                    self->set(self->m_fraction, std::optional<double>(double(done) / double(total)));
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<> PrivateCopies::perform(QUuid token, Action action, bool refresh, CancelToken cancel)
{
    const CancelToken alive = m_alive.token();
    if (!live(token, alive)) {
        if (!alive.cancelled())
            close(token);
        co_return;
    }
    if (refresh) {
        QuenvarlinID& identity = m_identity;
        co_await identity.refresh();
        if (alive.cancelled())
            co_return;
        // The refresh may have signed in another account or outlasted a stop, so the operation has
        // to prove itself again before it makes a client.
        if (!live(token, alive)) {
            close(token);
            co_return;
        }
    }

    // Failures are stored and dealt with after the try blocks, because C++ allows no co_await
    // inside a catch handler and fail() has to be awaited.
    std::exception_ptr failure;
    std::optional<QuenvarlinLibrary> client;
    try {
        client = m_client();
    } catch (...) {
        failure = std::current_exception();
    }

    bool listing = false;
    if (client) {
        try {
            switch (action.kind) {
            case Action::Kind::upload: {
                set(m_status, QStringLiteral("Saving privately…"));
                CloudLibraryUploads uploads(*client);
                QPointer<PrivateCopies> self(this);
                // Asked during the save, possibly after this object has gone, hence the guarded
                // pointer.
                const auto canStore = [self] { return self && self->current(); };
                // An upload action must carry a source, just as restore and remove must carry an
                // item; none of them is tested before use.
                co_await action.source->save(uploads, m_owner, m_library.defaults(), canStore, reporter(token),
                                             m_library.temporaryFolder(), cancel);
                if (alive.cancelled())
                    co_return;
                if (live(token, alive)) {
                    set(m_message, std::optional<QString>(QStringLiteral("Saved to your private library.")));
                    set(m_uploading, false);
                    // With m_uploading already off, a cancel() during the listing stops just that
                    // and does not start another one.
                    listing = true;
                }
                break;
            }
            case Action::Kind::restore: {
                set(m_status, QStringLiteral("Downloading…"));
                // A fresh UUID as the name keeps two downloads from sharing a temporary file.
                const QString destination = m_library.temporaryFolder() + QLatin1Char('/') +
                                            QUuid::createUuid().toString(QUuid::WithoutBraces);
                std::exception_ptr downloadFailure;
                try {
                    co_await client->download(*action.item, destination, reporter(token), cancel);
                } catch (...) {
                    downloadFailure = std::current_exception();
                }
                // Covers failure, stop, account change and destruction alike: the file is removed,
                // and nothing reaches the library. The removal uses locals only, so it also works
                // once this object is gone.
                if (downloadFailure || alive.cancelled() || !live(token, alive)) {
                    QFile::remove(destination);
                    // Goes to the outer handler, which stores it for fail().
                    if (downloadFailure && !alive.cancelled())
                        std::rethrow_exception(downloadFailure);
                    break;
                }
                try {
                    m_library.restoreCloud(destination, *action.item);
                } catch (...) {
                    QFile::remove(destination);
                    throw;
                }
                set(m_message, std::optional<QString>(QStringLiteral("Added a new local copy to your library.")));
                // The temporary file goes after success too; the catch above does the same when
                // restoring throws.
                QFile::remove(destination);
                break;
            }
            case Action::Kind::remove: {
                set(m_status, QStringLiteral("Deleting cloud copy…"));
                co_await client->deleteCloudCopy(*action.item, cancel);
                if (alive.cancelled())
                    co_return;
                if (live(token, alive)) {
                    set(m_message, std::optional<QString>(QStringLiteral("Cloud copy deleted.")));
                    // Dropped at once, so the deleted copy does not stay in the list while the new
                    // listing runs or if it fails.
                    mutate([this] { m_inventory.reset(); });
                    set(m_uploading, false);
                    listing = true;
                }
                break;
            }
            case Action::Kind::load:
                set(m_uploading, false);
                listing = true;
                break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.cancelled())
            co_return;
    }

    if (listing && !failure) {
        set(m_status, kChecking);
        try {
            // Runs under the same token as the action, so the object stays busy until the list is
            // current. A failure here does not undo the action's own message; fail() adds to it.
            co_await list(token, *client, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.cancelled())
            co_return;
    }

    if (failure) {
        co_await fail(token, failure, cancel);
        if (alive.cancelled())
            co_return;
    }
    // Last, so the busy state lasts through fail() and its refreshes. The message stays for the
    // user to read.
    close(token);
}

QCoro::Task<> PrivateCopies::list(QUuid token, QuenvarlinLibrary client, CancelToken cancel)
{
    const CancelToken alive = m_alive.token();
    const Inventory fresh = co_await client.list(cancel);
    // A list that arrives after a stop or an account change is dropped, so it cannot overwrite the
    // inventory of a later operation.
    if (live(token, alive))
        mutate([&] { m_inventory = fresh; });
}

QCoro::Task<> PrivateCopies::fail(QUuid token, std::exception_ptr error, CancelToken cancel)
{
    const CancelToken alive = m_alive.token();
    // A stopped transfer usually ends in an exception; it finds itself not live here and leaves
    // the message of stop() alone.
    if (!live(token, alive))
        co_return;
    std::optional<Failure> failure = classify(error);
    if (isHttp(failure, {404, 409})) {
        // The list on screen was out of date: show the current one.
        mutate([this] { m_inventory.reset(); });
        try {
            co_await list(token, m_client(), cancel);
        } catch (...) {
            // The newer failure replaces the first one, so a 409 followed by a 401 goes on to the
            // account step below. If the listing succeeds, the first error is still the one
            // reported.
            error = std::current_exception();
            failure = classify(error);
        }
        if (alive.cancelled() || !live(token, alive))
            co_return;
    }
    if (isHttp(failure, {401, 403})) {
        QuenvarlinID& identity = m_identity;
        // Lets the identity notice a lost session. If the account changes through this, the
        // operation is no longer live and no text is shown.
        co_await identity.refresh();
        if (alive.cancelled() || !live(token, alive))
            co_return;
    }
    // Joined to a message already there: a saved upload whose listing meets a 503 reads "Saved to
    // your private library. Cloud storage is temporarily unavailable. Try again later."
    const QString text = privateCopyFailureText(error);
    set(m_message, std::optional<QString>(m_message ? *m_message + QLatin1Char(' ') + text : text));
}

} // namespace molvik
