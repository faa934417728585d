/*
 * Runs the meeting panel as a state machine fed from two sides. A polling loop reads the call
 * signals and passes them to sample(), which offers calls or, during a followed recording, notices
 * that the call has ended. Changes of the session's clock or activity lead to reconcile(), which
 * moves the display through preparing, live and processing to the result. m_trackingRecording
 * decides which half of sample() applies, and begin() sets it before the session starts. Answers
 * that arrive late are held back by cancel tokens and by the m_revision and m_generation counters.
 */
#include "meetings/MeetingCenter.h"

#include "meetings/MeetingSignals.h"
#include "platform/Folders.h"
#include "platform/MolvikStorage.h"
#include "platform/UserDefaults.h"
#include "voice/UnicodeText.h"

#include <QLocale>

namespace molvik {

namespace {

// A missing key gives an empty set, and stored names that meetingService() doesn't know are
// dropped.
std::set<MeetingService> storedServices(const UserDefaults& defaults, const QString& key)
{
    std::set<MeetingService> services;
    for (const QString& raw : defaults.stringArray(key).value_or(QStringList())) {
        if (auto service = meetingService(raw))
            services.insert(*service);
    }
    return services;
}

std::set<MeetingService> withOrWithout(std::set<MeetingService> services, MeetingService service, bool in)
{
    if (in)
        services.insert(service);
    else
        services.erase(service);
    return services;
}

// A session over the meetings folder of the user's data home; without the
// platform's ports it has no recorder and no transcription.
std::shared_ptr<MeetingSession> defaultSession(UserDefaults& defaults, Clock& clock)
{
    const QString folder = MolvikStorage::meetings(AppFolders::fromEnvironment().applicationSupport);
    return std::make_shared<MeetingSession>(MeetingStore(folder), MeetingRecorderFactory(), clock, defaults);
}

} // namespace

MeetingCenter::MeetingCenter(UserDefaults& defaults, Clock& clock, std::shared_ptr<MeetingSession> session,
                             std::shared_ptr<MeetingCalendar> calendar, std::shared_ptr<MeetingSignals> callSignals,
                             QObject* parent)
    : Observable(parent),
      m_defaults(defaults),
      m_clock(clock),
      m_session(session ? std::move(session) : defaultSession(defaults, clock)),
      m_calendar(calendar ? std::move(calendar) : MeetingCalendar::makeDefault()),
      m_signals(callSignals ? std::move(callSignals) : std::make_shared<MeetingSignals>())
{
    // Without stored values the prompts are on and the calendar is off.
    m_enabled = defaults.boolean(kPromptsKey).value_or(true);
    m_useCalendar = defaults.boolean(kCalendarKey).value_or(false);
    m_excluded = storedServices(defaults, kExcludedKey);
    m_pinned = storedServices(defaults, kPinnedKey);
    observeSession();
}

MeetingCenter::~MeetingCenter() = default;

// --- State ---

std::optional<MeetingService> MeetingCenter::offered() const
{
    if (m_display.is(MeetingDisplay::Kind::invite))
        return m_display.service;
    return std::nullopt;
}

double MeetingCenter::uptime() const
{
    return toSeconds(m_clock.now());
}

bool MeetingCenter::offerAllowed() const
{
    return !canOffer || canOffer();
}

void MeetingCenter::notify()
{
    if (changed)
        changed();
}

// The presence is left as it is: unlike skip(), this does not dismiss the call.
void MeetingCenter::hide()
{
    clearSuggestion();
    set(m_display, MeetingDisplay::hidden());
    notify();
}

// A message means something went wrong. Whether a recording was ever seen running then decides
// between notes to check and a start that failed.
QString MeetingCenter::resultTitle() const
{
    if (m_session->message())
        return m_sawRecording ? QStringLiteral("Check meeting notes") : QStringLiteral("Couldn’t start recording");
    const auto& note = m_session->selected();
    if (note && note->transcript.isEmpty())
        return QStringLiteral("Audio saved");
    return QStringLiteral("Meeting notes ready");
}

// --- Detection ---

void MeetingCenter::monitor()
{
    if (m_polling)
        return;
    m_polling = true;
    read(m_poll.token());
}

// Excluding every service counts as switched off, since no reading could lead to an offer.
bool MeetingCenter::detecting() const
{
    return m_enabled && m_excluded.size() < kAllMeetingServices.size();
}

// With nothing to read the loop waits for a setting instead of waking every
// 2 s for nothing.
void MeetingCenter::wake()
{
    if (m_polling && m_parked && detecting()) {
        m_parked = false;
        read(m_poll.token());
    }
}

QCoro::Task<> MeetingCenter::read(CancelToken token)
{
    if (token.cancelled())
        co_return;
    if (!detecting()) {
        m_parked = true;
        co_return;
    }
    const int revision = m_revision;
    const std::optional<MeetingService> tracking = m_associated ? m_associated : m_suggestedCall;
    // Kept alive here: the reading may outlast a change of signals.
    std::shared_ptr<MeetingSignals> callSignals = m_signals;
    auto reading = callSignals->current(tracking, m_excluded);
    const std::optional<std::set<MeetingService>> result = co_await std::move(reading);
    if (token.cancelled())
        co_return;
    // A reading begun before resetDetection() was made under old settings. If it started at
    // revision 3 and the count is now 4, its result is ignored, but the loop goes on.
    if (m_revision == revision)
        sample(result, uptime());
    // sample() runs callbacks, and one of them may have stopped the loop.
    if (token.cancelled())
        co_return;
    m_nextReading = m_clock.scheduleContinuous(kReadingInterval, [this, token] {
        if (!token.cancelled())
            read(token);
    });
}

void MeetingCenter::sample(const std::optional<std::set<MeetingService>>& services, double now)
{
    if (!m_enabled)
        return;
    set(m_unavailable, !services.has_value());
    std::optional<std::set<MeetingService>> seen;
    if (services) {
        seen.emplace();
        for (MeetingService s : *services) {
            if (!m_excluded.contains(s))
                seen->insert(s);
        }
    }
    // No verdict is passed on as none, which differs from an empty set: that one says no call was
    // seen.
    mutate([&] { m_presence.sample(seen, now); });

    if (m_trackingRecording) {
        const MeetingElapsedClock& clock = m_session->clock();
        if (!clock.started)
            return;
        // The user resumed without the call, and now it is back. It is tied to the recording
        // again, so that its next end pauses the recording. The service is copied because clearing
        // m_waitingForRejoin empties its source.
        if (m_waitingForRejoin && m_presence.current().contains(*m_waitingForRejoin)) {
            const MeetingService w = *m_waitingForRejoin;
            set(m_associated, w);
            set(m_waitingForRejoin, std::nullopt);
            mutate([&] { m_presence.dismiss(w); });
        }
        if (m_associated && m_display.is(MeetingDisplay::Kind::live) &&
            !m_presence.ongoing().contains(*m_associated)) {
            const MeetingService a = *m_associated;
            if (!m_session->clock().paused())
                m_session->togglePause();
            // Toggling the pause can leave the session without a running clock. The ended panel
            // would then have nothing to resume, so the display is left to reconcile().
            if (m_session->clock().started) {
                set(m_display, MeetingDisplay::ended(a));
                notify();
            }
        }
        return;
    }

    // An invite shown at uptime 100 is skipped by the first reading at 130 or later, unless its
    // service is pinned. If the call is gone or offers are not allowed, the invite is only hidden.
    // Either way the display is then hidden, so the next block can offer another call in the same
    // reading.
    if (auto s = offered()) {
        if (m_presence.ongoing().contains(*s) && offerAllowed() && !m_session->busy()) {
            if (!m_pinned.contains(*s) && m_shownAt && now - *m_shownAt >= kInviteLifetime)
                skip();
        } else {
            hide();
        }
    }
    if (m_display.is(MeetingDisplay::Kind::hidden) && offerAllowed() && !m_session->busy()) {
        if (auto n = m_presence.next()) {
            set(m_shownAt, now);
            set(m_display, MeetingDisplay::invite(*n));
            notify();
            // The invite has to be on display first: lookup() keeps its answer only while
            // offered() names this service.
            suggest(*n);
            QMetaObject::invokeMethod(
                this, [this] { m_session->loadLanguages(); }, Qt::QueuedConnection);
        }
    }
}

void MeetingCenter::skip()
{
    if (auto s = offered())
        mutate([&] { m_presence.dismiss(*s); });
    hide();
}

void MeetingCenter::hideInviteIfBusy()
{
    if (!offered())
        return;
    if (!offerAllowed())
        hide();
}

void MeetingCenter::accept(MeetingService service)
{
    // The panel may act on an invite that has since been replaced or withdrawn, so the service
    // must still be the one offered.
    if (offered() != service || !offerAllowed() || m_session->busy())
        return;
    if (allowAudio && !allowAudio(true)) {
        hide();
        return;
    }
    // The title is built before begin(), which clears the suggestion. A calendar title of "Budget"
    // gives "Budget · " and the date and time; without one the service's own title is used.
    const QString name = m_suggestion ? m_suggestion->title : title(service);
    const QString meetingTitle = name + QStringLiteral(" · ") + text::mediumDateShortTime(m_clock.wallNow(), QLocale());
    mutate([&] { m_presence.dismiss(service); });
    m_session->setIncludeApps(true);
    begin(service, meetingTitle);
}

// Raising the revision makes read() ignore a reading already in flight. A followed recording goes
// on, but loses its tie to a call; an ended panel therefore turns back to live.
void MeetingCenter::resetDetection()
{
    set(m_revision, m_revision + 1);
    set(m_unavailable, false);
    mutate([&] { m_presence = CallPresence(); });
    set(m_associated, std::nullopt);
    set(m_waitingForRejoin, std::nullopt);
    clearSuggestion();
    if (offered()) {
        set(m_display, MeetingDisplay::hidden());
        notify();
    }
    if (m_display.is(MeetingDisplay::Kind::ended)) {
        set(m_display, MeetingDisplay::of(MeetingDisplay::Kind::live));
        notify();
    }
}

// --- Calendar ---

void MeetingCenter::suggest(MeetingService service)
{
    // The same call keeps its suggestion or its running lookup.
    if (m_suggestedCall == service)
        return;
    clearSuggestion();
    set(m_suggestedCall, service);
    if (!m_useCalendar)
        return;
    // Anything short of full access, not determined included, switches the calendar setting off,
    // stores that and marks it as denied.
    if (m_calendar->status() == CalendarAuthorization::fullAccess) {
        lookup(service, m_generation, m_calendar, m_lookup.token());
        return;
    }
    set(m_useCalendar, false);
    m_defaults.setBool(kCalendarKey, false);
    set(m_calendarDenied, true);
}

QCoro::Task<> MeetingCenter::lookup(MeetingService service, int generation, std::shared_ptr<MeetingCalendar> calendar,
                                    CancelToken token)
{
    auto asked = calendar->suggestion(service, m_clock.wallNow());
    std::optional<MeetingSuggestion> found = co_await std::move(asked);
    if (token.cancelled())
        co_return;
    // The invite, the setting or the access may have changed during the wait. If suggest() passed
    // generation 5 and a clear has since made it 6, the answer belongs to an earlier suggestion
    // and is dropped.
    if (m_generation != generation || !m_useCalendar || offered() != service ||
        calendar->status() != CalendarAuthorization::fullAccess)
        co_return;
    set(m_suggestion, std::move(found));
}

void MeetingCenter::clearSuggestion()
{
    set(m_generation, m_generation + 1);
    m_lookup.cancel();
    set(m_suggestion, std::nullopt);
    set(m_suggestedCall, std::nullopt);
}

QCoro::Task<> MeetingCenter::setCalendar(bool on)
{
    if (m_requestingCalendar)
        co_return;
    set(m_requestingCalendar, true);
    set(m_calendarDenied, false);
    if (on) {
        const CancelToken token = m_life.token();
        std::shared_ptr<MeetingCalendar> calendar = m_calendar;
        auto asking = calendar->requestAccess();
        const bool granted = co_await std::move(asking);
        if (token.cancelled())
            co_return;
        set(m_useCalendar, granted);
        set(m_calendarDenied, !granted);
    } else {
        set(m_useCalendar, false);
    }
    // What is stored is the outcome, not the wish: a refused request stores false.
    m_defaults.setBool(kCalendarKey, m_useCalendar);
    // Clearing also forgets m_suggestedCall; otherwise suggest() would return early for the invite
    // still showing and the new setting would not reach it.
    clearSuggestion();
    if (auto s = offered())
        suggest(*s);
    set(m_requestingCalendar, false);
}

// --- Recording ---

void MeetingCenter::begin(std::optional<MeetingService> service, std::optional<QString> title)
{
    clearSuggestion();
    // A timer left from the previous result could hide the next result too early.
    m_hideResult.reset();
    set(m_associated, service);
    set(m_waitingForRejoin, std::nullopt);
    set(m_compactDismissed, false);
    set(m_trackingRecording, true);
    set(m_sawRecording, false);
    // resultTitle() and reconcile() judge the outcome by the session's message and selected note,
    // so leftovers of an earlier recording must go before the start.
    m_session->setSelected(std::nullopt);
    m_session->setAnswer(std::nullopt);
    m_session->setQuery(QString());
    m_session->setMessage(std::nullopt);
    set(m_display, MeetingDisplay::of(MeetingDisplay::Kind::preparing));
    notify();
    m_session->start(std::move(title));
}

void MeetingCenter::startManual()
{
    if (m_session->busy())
        return;
    const bool includeApps = m_session->includeApps();
    if (allowAudio && !allowAudio(includeApps))
        return;
    std::optional<MeetingService> call;
    // A waiting call is tied to the recording only when app sound is included. Without that tie,
    // sample() does not pause the recording when a call ends.
    if (includeApps) {
        call = m_presence.next();
        if (call)
            mutate([&] { m_presence.dismiss(*call); });
    }
    begin(call, std::nullopt);
}

void MeetingCenter::observeSession()
{
    // These first copies are the baseline, so a change signal that touches neither value causes no
    // reconcile.
    m_seenClock = m_session->clock();
    m_seenActivity = m_session->activity();
    connect(m_session.get(), &Observable::changed, this, &MeetingCenter::sessionChanged);
}

// Only the clock and the activity are followed. The reconcile runs as a
// task of its own, never inside the session's change.
void MeetingCenter::sessionChanged()
{
    if (m_session->clock() == m_seenClock && m_session->activity() == m_seenActivity)
        return;
    m_seenClock = m_session->clock();
    m_seenActivity = m_session->activity();
    // Several changes in a row share one queued reconcile, which reads the session as it is when
    // it runs.
    if (m_reconcilePending)
        return;
    m_reconcilePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so that a change made during reconcile() can queue another.
            m_reconcilePending = false;
            reconcile();
        },
        Qt::QueuedConnection);
}

void MeetingCenter::reconcile()
{
    if (!m_trackingRecording)
        return;
    if (m_session->clock().started) {
        const bool firstSight = !m_sawRecording;
        set(m_sawRecording, true);
        // An ended panel stays until the user resumes or stops, although the paused session still
        // has a started clock.
        if (m_display.is(MeetingDisplay::Kind::ended))
            return;
        set(m_display, MeetingDisplay::of(MeetingDisplay::Kind::live));
        notify();
        // Called once for each recording: begin() resets m_sawRecording and the first sight sets
        // it.
        if (firstSight && recordingBegan)
            recordingBegan();
        return;
    }
    // Busy without a started clock means preparing before the recording was seen and processing
    // after it. A dismissed panel stays away until the result.
    if (m_session->busy()) {
        if (!m_compactDismissed) {
            set(m_display, MeetingDisplay::of(m_sawRecording ? MeetingDisplay::Kind::processing
                                                             : MeetingDisplay::Kind::preparing));
            notify();
        }
        return;
    }
    set(m_trackingRecording, false);
    set(m_associated, std::nullopt);
    set(m_waitingForRejoin, std::nullopt);
    set(m_display, MeetingDisplay::of(MeetingDisplay::Kind::result));
    notify();
    const auto& note = m_session->selected();
    // Finished notes without a message stay 3 s; a message, no note or an empty transcript stays
    // 12 s.
    const bool glance = !m_session->message() && note && !note->transcript.isEmpty();
    m_hideResult = m_clock.scheduleContinuous(glance ? kShortResult : kLongResult, [this] {
        if (m_display.is(MeetingDisplay::Kind::result)) {
            set(m_display, MeetingDisplay::hidden());
            notify();
        }
    });
}

void MeetingCenter::togglePause()
{
    if (!m_session->clock().started)
        return;
    if (m_display.is(MeetingDisplay::Kind::ended)) {
        if (!m_session->clock().paused())
            return;
        const MeetingService s = m_display.service;
        // If the call is present, it is dismissed so that it isn't offered as a new one. If it is
        // absent, the tie is cut and its return awaited; otherwise the next reading would find it
        // missing and pause again at once.
        if (m_presence.current().contains(s)) {
            mutate([&] { m_presence.dismiss(s); });
        } else {
            set(m_waitingForRejoin, s);
            set(m_associated, std::nullopt);
        }
    }
    m_session->togglePause();
    if (!m_session->clock().started)
        return;
    set(m_display, MeetingDisplay::of(MeetingDisplay::Kind::live));
    notify();
}

void MeetingCenter::stop()
{
    if (!m_session->clock().started)
        return;
    m_session->stop(std::nullopt);
    // Updates the display right away instead of waiting for the queued reconcile.
    reconcile();
}

void MeetingCenter::viewResult()
{
    if (m_display.is(MeetingDisplay::Kind::result)) {
        set(m_display, MeetingDisplay::hidden());
        notify();
    }
    if (openNotes)
        openNotes();
}

void MeetingCenter::dismissProgress()
{
    if (!m_display.is(MeetingDisplay::Kind::processing))
        return;
    set(m_compactDismissed, true);
    set(m_display, MeetingDisplay::hidden());
    notify();
}

void MeetingCenter::shutdown()
{
    m_poll.cancel();
    m_nextReading.reset();
    m_polling = false;
    m_parked = false;
    // With its timer gone nothing would hide a showing result, so it is hidden below.
    m_hideResult.reset();
    resetDetection();
    if (m_display.is(MeetingDisplay::Kind::result)) {
        set(m_display, MeetingDisplay::hidden());
        notify();
    }
}

// --- Settings ---

void MeetingCenter::storeServices(const QString& key, const std::set<MeetingService>& services)
{
    QStringList raw;
    for (MeetingService s : services)
        raw << rawValue(s);
    m_defaults.setStringArray(key, raw);
}

void MeetingCenter::setEnabled(bool on)
{
    if (m_enabled == on)
        return;
    set(m_enabled, on);
    m_defaults.setBool(kPromptsKey, on);
    resetDetection();
    wake();
}

// The set holds the services left out, hence the negated value. wake() restarts a loop that had
// parked because every service was excluded.
void MeetingCenter::setEnabled(bool on, MeetingService service)
{
    set(m_excluded, withOrWithout(m_excluded, service, !on));
    storeServices(kExcludedKey, m_excluded);
    resetDetection();
    wake();
}

void MeetingCenter::setPinned(bool on, MeetingService service)
{
    set(m_pinned, withOrWithout(m_pinned, service, on));
    storeServices(kPinnedKey, m_pinned);
    set(m_shownAt, uptime());
}

} // namespace molvik
