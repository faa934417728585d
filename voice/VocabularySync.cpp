/*
 * Brings the signed-in account's vocabulary into step with its endpoint: download, merge with the
 * local copy, upload when the result differs from the remote one, then keep what the endpoint
 * returned. sync refuses overlapping runs, runSync holds the sequence and exchange makes a single
 * request. What a run starts from sits in a SyncRun and is compared again before anything is sent
 * or stored, because the account, the profile or the preferences object itself can change while a
 * request is out. importDeviceProfile is a separate, purely local merge.
 */
#include "voice/VocabularySync.h"

#include "account/CloudTransport.h"
#include "account/QuenvarlinApp.h"
#include "account/QuenvarlinID.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "voice/VoicePreferences.h"

#include <QJsonDocument>

#include <algorithm>

namespace molvik {

namespace {

using Issue = VoiceProfileIssue;
using Case = VoiceProfileIssue::Case;

// What requireSession throws when the session has ended; the sync says it
// with its own sentence.
struct SessionEnded : std::exception {
    enum class Kind { SessionChanged };
    explicit SessionEnded(Kind) {}
};

} // namespace

QByteArray VocabularyEnvelope::encoded() const
{
    QJsonObject object;
    object.insert(QStringLiteral("revision"), revision);
    object.insert(QStringLiteral("profile"), profile.toJson());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

VocabularyEnvelope VocabularyEnvelope::decode(const QByteArray& bytes)
{
    const QJsonObject object = json::parseObject(bytes);
    VocabularyEnvelope envelope;
    envelope.revision = json::require<qint64>(object, QStringLiteral("revision"));
    envelope.profile = VoiceProfile::fromJson(json::require<QJsonObject>(object, QStringLiteral("profile")));
    return envelope;
}

VocabularyEndpoint VocabularyEndpoint::of(const QuenvarlinApp& app)
{
    const QUrl base = app.base();
    // The default endpoint has an empty url, which runSync reports as unavailable.
    if (base.isEmpty())
        return {};
    return {appendingPath(base, {QStringLiteral("vocabulary")}), app.service().site()};
}

// What one sync holds on to from its start.
struct VoicePreferences::SyncRun {
    QString subject;
    QString token;
    SessionCheck session;
    VoiceProfile local;
    // What the last kept sync stored for this subject, or an empty profile when nothing is stored
    // or it does not decode.
    VoiceProfile base;
    VocabularyEndpoint endpoint;
    CloudTransport transport;
    CancelToken cancel;
    CancelToken alive;
};

namespace {

// The preferences went away while a request ran.
void ensureAlive(const CancelToken& alive)
{
    if (alive.cancelled())
        throw CloudCancelled();
}

} // namespace

QCoro::Task<> VoicePreferences::sync(bool downloadOnly, CancelToken cancel)
{
    // No co_await lies between this test and setSyncing(true), so a call made during a run is
    // refused.
    if (m_syncing || !QuenvarlinID::sharedInstalled())
        throw Issue(Case::identity);
    const QuenvarlinID& id = QuenvarlinID::shared();
    if (!id.account() || id.account()->sub.isEmpty() || id.account()->sub != m_subject)
        throw Issue(Case::identity);
    const QString token = id.token();
    // Taken before the first suspension: this object may be destroyed while runSync waits, and
    // only the local copy can be asked about that afterwards.
    const CancelToken alive = m_alive.token();
    setSyncing(true);
    // Carries the error past the cleanup, so the flag is cleared after success and failure alike.
    // The rethrow then touches locals only.
    std::exception_ptr failure;
    try {
        co_await runSync(downloadOnly, token, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.cancelled())
        setSyncing(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VoicePreferences::runSync(bool downloadOnly, QString token, CancelToken cancel)
{
    const QuenvarlinID& id = QuenvarlinID::shared();
    SyncRun run;
    run.subject = id.account()->sub;
    run.token = token;
    run.session = id.sessionCheck();
    run.local = m_profile.validated();
    const auto baseBytes = m_defaults->data(UserDefaults::perAccount(kSyncKey, run.subject));
    run.base = (baseBytes ? VoiceProfile::decode(*baseBytes) : std::nullopt).value_or(VoiceProfile{});
    run.endpoint = m_endpoint.value_or(VocabularyEndpoint::of(id.app()));
    run.transport = id.cloud();
    run.cancel = cancel;
    run.alive = m_alive.token();
    if (!run.endpoint.url.isValid() || run.endpoint.url.isEmpty())
        throw Issue(Case::unavailable);

    // Before each request, after each accepted answer and before each write:
    // the same account, token, subject and vocabulary as at the start.
    const auto check = [this, &run] {
        // Has to come first, since the tests below read members of an object that may be gone.
        ensureAlive(run.alive);
        try {
            requireSession<SessionEnded>(run.token, run.session, run.cancel);
        } catch (const SessionEnded&) {
            throw Issue(Case::identity);
        }
        QString token;
        try {
            if (!QuenvarlinID::sharedInstalled())
                throw Issue(Case::identity);
            token = QuenvarlinID::shared().token();
        } catch (const std::exception&) {
            throw Issue(Case::identity);
        }
        if (token != run.token || m_subject != run.subject)
            throw Issue(Case::identity);
        // An edit made while a request ran is caught here; replacing the profile after it would
        // lose that edit.
        if (m_profile != run.local)
            throw Issue(Case::conflict);
    };
    // Nothing suspends between the check and the two writes, so the state just checked is the
    // state written over. The stored copy becomes the base of the next sync's merge.
    const auto keep = [this, &run, &check](const VoiceProfile& held) {
        check();
        m_defaults->setData(UserDefaults::perAccount(kSyncKey, run.subject), held.encoded());
        replace(held);
    };

    check();
    const VocabularyEnvelope remote = co_await exchange(run, std::nullopt);
    if (downloadOnly) {
        // Revision 0 means the account holds no vocabulary; keeping that would replace the local
        // one with nothing.
        if (remote.revision == 0)
            throw Issue(Case::unavailable);
        keep(remote.profile);
        co_return;
    }
    const VoiceProfile merged = run.local.merged(remote.profile, run.base);
    // The remote copy already equals the merge, so there is nothing to upload.
    if (merged == remote.profile) {
        keep(remote.profile);
        co_return;
    }

    // A catch handler cannot contain co_await, so it only sets this flag and the second round runs
    // after it.
    bool retry = false;
    try {
        check();
        const VocabularyEnvelope upload{remote.revision, merged};
        const VocabularyEnvelope reply = co_await exchange(run, upload);
        keep(reply.profile);
    } catch (const Issue& issue) {
        // Conflict has two sources: a 409 in exchange, or check finding the local profile changed.
        // In the second case the check ahead of the next download throws again while the profiles
        // still differ, so the retry does not overwrite an edit.
        if (issue.issue() != Case::conflict)
            throw;
        retry = true;
    }
    if (!retry)
        co_return;

    // Someone wrote first: merge the same local copy with theirs, once.
    check();
    // Say the first download was revision 4 and another device then stored 5: this fetches 5, and
    // the upload below carries 5. A conflict from here on is not caught and reaches the caller.
    const VocabularyEnvelope again = co_await exchange(run, std::nullopt);
    const VoiceProfile remerged = run.local.merged(again.profile, run.base);
    if (remerged == again.profile) {
        keep(again.profile);
        co_return;
    }
    check();
    const VocabularyEnvelope upload{again.revision, remerged};
    const VocabularyEnvelope reply = co_await exchange(run, upload);
    keep(reply.profile);
}

// Downloads without write and uploads with it; both ways the answer is an envelope. run refers
// into runSync's coroutine frame, which stays alive because runSync awaits this call.
QCoro::Task<VocabularyEnvelope> VoicePreferences::exchange(const SyncRun& run,
                                                           std::optional<VocabularyEnvelope> write)
{
    CloudTransport::Request request;
    request.url = run.endpoint.url;
    request.timeout = kSyncTimeout;
    request.maxBody = kMaxSyncReply;
    if (write) {
        request.method = "PUT";
        request.contentType = "application/json";
        request.body = write->encoded();
    }
    const HttpResponse response =
        co_await run.transport.send(std::move(request), run.token, run.endpoint.origin, run.cancel);
    ensureAlive(run.alive);
    // A reply too large to read.
    if (!response.answered())
        throw Issue(Case::unavailable);
    if (response.status == 401 || response.status == 403) {
        // The refresh serves a later sync. This one still ends, because run.token is fixed and
        // check refuses a different token.
        if (QuenvarlinID::sharedInstalled())
            co_await QuenvarlinID::shared().refresh();
        throw Issue(Case::unavailable);
    }
    // Ahead of the general status test, which would report unavailable and so skip the second
    // round in runSync.
    if (response.status == 409)
        throw Issue(Case::conflict);
    // Redirects included: none is followed.
    if (response.status != 200)
        throw Issue(Case::unavailable);
    VocabularyEnvelope envelope = VocabularyEnvelope::decode(response.body);
    // Called for its throw: a profile past the limits must not reach the merge.
    envelope.profile.validated();
    co_return envelope;
}

void VoicePreferences::importDeviceProfile(const QString& subject)
{
    // m_subject is tested before it is dereferenced. A running sync is refused because it would
    // see the changed profile as a conflict.
    if (m_syncing || !m_subject || *m_subject != subject || subject.isEmpty())
        throw Issue(Case::identity);
    const auto device = storedValidProfile(kProfileKey);
    if (!device)
        throw Issue(Case::invalid);
    VoiceProfile next = m_profile;
    QStringList terms = m_profile.terms + device->terms;
    std::sort(terms.begin(), terms.end(), codePointLess);
    // unique drops only neighbouring equals and so depends on the sort: b, a, a, c becomes a, a,
    // b, c and then a, b, c.
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    next.terms = terms;
    // The account's entry stays for a key both have.
    for (auto it = device->corrections.cbegin(); it != device->corrections.cend(); ++it) {
        if (!next.corrections.contains(it.key()))
            next.corrections.insert(it.key(), it.value());
    }
    for (auto it = device->snippets.cbegin(); it != device->snippets.cend(); ++it) {
        if (!next.snippets.contains(it.key()))
            next.snippets.insert(it.key(), it.value());
    }
    // The profile is untouched up to here, so a union past the limits throws and leaves it as it
    // was.
    replace(next.validated());
}

} // namespace molvik
