/*
 * Holds the state behind the sync section and runs one step at a time. start() takes the last
 * review away and hands it to step(), which awaits CloudSettingsSync::run() and stores either a
 * new review or an error sentence. cancel(), leave() and a change of account cancel the step's
 * token; step() tests it after each wait, so an old step cannot overwrite newer state.
 */
#include "voice/CloudSettingsSection.h"

#include "account/QuenvarlinID.h"
#include "platform/Json.h"
#include "voice/VoicePreferences.h"

#include <QPointer>

namespace molvik {

namespace {

using Failure = QuenvarlinSettings::Failure;
using Kind = QuenvarlinSettings::Failure::Kind;

// An exception_ptr can only be examined by rethrowing it, and it must not be null. step() calls
// this only when run() threw.
bool refusedAccess(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        return f.kind() == Kind::Http && (f.status() == 401 || f.status() == 403);
    } catch (...) {
        return false;
    }
}

} // namespace

CloudSettingsSection::CloudSettingsSection(QuenvarlinID& identity, VoicePreferences& prefs, UserDefaults& defaults,
                                           QObject* parent)
    : Observable(parent), m_identity(identity), m_prefs(prefs), m_defaults(defaults)
{
    m_identity.subscribeAccount(this, [this](const std::optional<QuenvarlinAccount>&) { accountChanged(); });
    // busy() follows the identity.
    connect(&m_identity, &Observable::changed, this, &Observable::changed);
}

CloudSettingsSection::~CloudSettingsSection() = default;

CloudSettingsSection::Content CloudSettingsSection::content() const
{
    const auto& account = m_identity.account();
    if (!account)
        return Content::signedOut;
    return account->sub.isEmpty() ? Content::noSubject : Content::controls;
}

bool CloudSettingsSection::busy() const
{
    return m_identity.busy();
}

CloudSettingsSection::Offer CloudSettingsSection::offer() const
{
    if (m_running || !m_review)
        return Offer::none;
    // With no cloud copy the revision tells the cases apart: 0 means none was ever saved, while 3,
    // say, means a copy existed and was deleted.
    if (!m_review->cloud)
        return m_review->revision < 1 ? Offer::save : Offer::recreate;
    return *m_review->cloud == m_review->local ? Offer::match : Offer::choose;
}

bool CloudSettingsSection::current() const
{
    const auto& account = m_identity.account();
    // The empty check keeps an account without a subject from matching an owner that was never
    // set.
    return !m_owner.isEmpty() && account && account->sub == m_owner && m_prefs.subject() == m_owner;
}

void CloudSettingsSection::start(Action action)
{
    if (m_running || content() != Content::controls)
        return;
    Q_EMIT willChange();
    m_error.reset();
    // Moving the review out means a cancelled or failed step leaves none behind, so the user has
    // to compare again before anything can be written.
    std::optional<Review> taken = std::exchange(m_review, std::nullopt);
    m_confirmRemoval = false;
    m_running = true;
    m_step = std::make_unique<CancelSource>();
    Q_EMIT changed();
    step(action, std::move(taken), m_step->token());
}

QCoro::Task<> CloudSettingsSection::step(Action action, std::optional<Review> review, CancelToken cancel)
{
    // Kept in the coroutine's own frame, so it can be tested after a wait without touching the
    // section, which may be gone by then.
    const CancelToken alive = m_alive.token();
    std::optional<Review> result;
    std::exception_ptr failure;
    try {
        const CloudSettingsSync sync{CloudSettingsSync::keyFor(m_identity.app().slug(), m_owner), &m_prefs,
                                     &m_defaults};
        const std::shared_ptr<CloudSettingsStore> store =
            m_makeStore ? m_makeStore() : std::make_shared<QuenvarlinSettingsStore>(m_identity.settings());
        // run() may ask after the section was destroyed; the guarded pointer then answers false.
        QPointer<const CloudSettingsSection> self(this);
        const std::function<bool()> stillCurrent = [self] { return self && self->current(); };
        result = co_await CloudSettingsSync::run(sync, action, std::move(review), store, stillCurrent, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled step ends silently: cancel() or a new account took over.
    if (alive.cancelled() || cancel.cancelled())
        co_return;
    if (result) {
        // A result for an account that is no longer current is dropped, and only the running flag
        // is cleared.
        if (current())
            set(m_review, result);
    } else if (current()) {
        setError(failure);
        if (refusedAccess(failure)) {
            // m_running stays true during the refresh, so start() does nothing until it ends. The
            // tokens are tested again because this is another wait.
            co_await m_identity.refresh();
            if (alive.cancelled() || cancel.cancelled())
                co_return;
        }
    }
    set(m_running, false);
}

void CloudSettingsSection::setError(const std::exception_ptr& failure)
{
    // Stands for whatever is not matched below, such as an HTTP 503.
    QString sentence = kUnavailableError;
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        if (f.kind() == Kind::Http && (f.status() == 401 || f.status() == 403))
            sentence = kAccessError;
        else if (f.kind() == Kind::Conflict)
            sentence = kConflictError;
        else if (f.kind() == Kind::InvalidResponse)
            sentence = kFormatError;
    } catch (const json::DecodeError&) {
        sentence = kFormatError;
    } catch (...) {
    }
    set(m_error, std::optional<QString>(sentence));
}

void CloudSettingsSection::cancel()
{
    // A cancelled step returns before it clears m_running, so the flag has to be cleared here.
    if (m_step)
        m_step->cancel();
    set(m_running, false);
}

void CloudSettingsSection::askRemoval()
{
    // These two offers are the ones with a cloud copy to delete; a running step gives Offer::none.
    if (offer() == Offer::match || offer() == Offer::choose)
        set(m_confirmRemoval, true);
}

void CloudSettingsSection::dismissRemoval()
{
    set(m_confirmRemoval, false);
}

void CloudSettingsSection::confirmRemoval()
{
    // Without a pending question this does nothing, so a deletion cannot start unasked.
    if (!m_confirmRemoval)
        return;
    set(m_confirmRemoval, false);
    start(Action::remove);
}

void CloudSettingsSection::leave()
{
    reset();
}

void CloudSettingsSection::reset()
{
    if (m_step)
        m_step->cancel();
    Q_EMIT willChange();
    m_running = false;
    m_review.reset();
    m_error.reset();
    m_confirmRemoval = false;
    Q_EMIT changed();
}

void CloudSettingsSection::accountChanged()
{
    const auto& account = m_identity.account();
    const QString owner = account ? account->sub : QString();
    // News about the same subject keeps the review and any running step. An account without a
    // subject counts as the same owner as being signed out.
    if (owner == m_owner)
        return;
    reset();
    set(m_owner, owner);
}

} // namespace molvik
