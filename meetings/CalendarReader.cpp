#include "meetings/CalendarReader.h"

#include "meetings/CalendarEvents.h"
#include "platform/Log.h"

#include <QPromise>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcCalendar, "calendar")

namespace {

using Answer = std::optional<MeetingSuggestion>;

// Calendars are read as the server holds them now (online ones from their
// copy on this computer) rather than after waiting for their accounts: even
// a calendar on this computer makes a wait last its whole limit.
constexpr guint32 kNoConnectWait = static_cast<guint32>(-1);

void answer(QPromise<Answer>& promise, Answer value)
{
    promise.addResult(std::move(value));
    promise.finish();
}

// What the occurrences of one calendar are gathered into.
struct Collection {
    std::vector<CalendarMeeting>* candidates;
    ICalTimezone* floatingZone;
    QString user;
    // Occurrences of a series that an edited occurrence replaces, by the
    // series' id and the start they had.
    std::set<std::pair<QString, qint64>> replaced;
    QString series;
};

gboolean collect(ICalComponent* event, ICalTime* start, ICalTime* end, gpointer data, GCancellable* cancellable,
                 GError**)
{
    if (g_cancellable_is_cancelled(cancellable))
        return FALSE;
    auto* collection = static_cast<Collection*>(data);
    if (!collection->series.isEmpty() &&
        collection->replaced.count(
            {collection->series, calendarMoment(start, collection->floatingZone).toSecsSinceEpoch()}))
        return TRUE;
    if (auto meeting = calendarMeeting(event, start, end, collection->floatingZone, collection->user))
        collection->candidates->push_back(std::move(*meeting));
    return TRUE;
}

// A time of an event in its own zone, which the calendar names by id.
GOwned<ICalTime> zoned(ECalClient* calendar, ECalComponentDateTime* written, GCancellable* cancellable)
{
    ICalTime* value = written ? e_cal_component_datetime_get_value(written) : nullptr;
    if (!value)
        return nullptr;
    GOwned<ICalTime> time(i_cal_time_clone(value));
    const gchar* zone = e_cal_component_datetime_get_tzid(written);
    if (zone && !i_cal_time_is_utc(time.get()) && !i_cal_time_is_date(time.get())) {
        if (ICalTimezone* found = e_cal_client_tzlookup_cb(zone, calendar, cancellable, nullptr))
            i_cal_time_set_timezone(time.get(), found);
    }
    return time;
}

using WrittenTime = std::unique_ptr<ECalComponentDateTime, decltype(&e_cal_component_datetime_free)>;

// The start an edited occurrence had in its series.
std::optional<qint64> replacedStart(ECalClient* calendar, ECalComponent* event, ICalTimezone* floatingZone,
                                    GCancellable* cancellable)
{
    ECalComponentRange* range = e_cal_component_get_recurid(event);
    if (!range)
        return std::nullopt;
    GOwned<ICalTime> time = zoned(calendar, e_cal_component_range_get_datetime(range), cancellable);
    e_cal_component_range_free(range);
    if (!time)
        return std::nullopt;
    return calendarMoment(time.get(), floatingZone).toSecsSinceEpoch();
}

QString message(GError* error)
{
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    return text;
}

} // namespace

struct CalendarReader::Worker {
    struct Job {
        MeetingService service;
        QDateTime now;
        std::shared_ptr<QPromise<Answer>> promise;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    // Made with the thread: GIO loads once a calendar is first read.
    GCancellable* cancellable = nullptr;
    std::thread thread;

    // Only the worker's thread touches these.
    GMainContext* context = nullptr;
    ESourceRegistry* registry = nullptr;

    ~Worker()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        if (cancellable)
            g_cancellable_cancel(cancellable);
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        for (Job& job : jobs)
            answer(*job.promise, std::nullopt);
        if (cancellable)
            g_object_unref(cancellable);
    }

    void run()
    {
        // Signals of the calendar objects made here come to this thread's
        // own context, never to the main thread's.
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        while (true) {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            answer(*job.promise, lookup(job.service, job.now));
        }
        g_clear_object(&registry);
        settle();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Applies what the server announced meanwhile (sources added, removed,
    // switched off).
    void settle()
    {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    Answer lookup(MeetingService service, const QDateTime& now)
    {
        settle();
        if (!registry) {
            GError* error = nullptr;
            registry = e_source_registry_new_sync(cancellable, &error);
            if (!registry) {
                qCInfo(lcCalendar) << "The calendar service cannot be reached:" << message(error);
                return std::nullopt;
            }
        }
        const time_t from = static_cast<time_t>(now.toSecsSinceEpoch());
        const time_t to = from + kCalendarLookAheadSeconds;
        ICalTimezone* floatingZone = e_cal_util_get_system_timezone();
        if (!floatingZone)
            floatingZone = i_cal_timezone_get_utc_timezone();

        std::vector<CalendarMeeting> candidates;
        GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
        for (GList* item = sources; item && !g_cancellable_is_cancelled(cancellable); item = item->next)
            read(E_SOURCE(item->data), from, to, floatingZone, candidates);
        g_list_free_full(sources, g_object_unref);
        settle();
        if (g_cancellable_is_cancelled(cancellable))
            return std::nullopt;
        return CalendarMeeting::suggestion(service, now, candidates);
    }

    // The occurrences of one calendar's events in from…to. The server picks
    // the events; their occurrences are worked out here over a range given in
    // UTC, since the client library's own expansion compares the range as a
    // floating time and so misses events written in a time zone.
    void read(ESource* source, time_t from, time_t to, ICalTimezone* floatingZone,
              std::vector<CalendarMeeting>& candidates)
    {
        GError* error = nullptr;
        GOwned<EClient> client(
            e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kNoConnectWait, cancellable, &error));
        if (!client) {
            qCInfo(lcCalendar) << "A calendar cannot be opened:" << message(error);
            return;
        }
        ECalClient* calendar = E_CAL_CLIENT(client.get());
        e_cal_client_set_default_timezone(calendar, floatingZone);
        gchar* user = nullptr;
        e_client_get_backend_property_sync(client.get(), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &user, cancellable,
                                           nullptr);
        Collection collection{&candidates, floatingZone, QString::fromUtf8(user ? user : ""), {}, {}};
        g_free(user);

        gchar* start = isodate_from_time_t(from);
        gchar* end = isodate_from_time_t(to);
        gchar* query = g_strdup_printf("(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))", start, end);
        g_free(start);
        g_free(end);
        GSList* events = nullptr;
        const gboolean listed = e_cal_client_get_object_list_as_comps_sync(calendar, query, &events, cancellable, &error);
        g_free(query);
        if (!listed) {
            qCInfo(lcCalendar) << "A calendar cannot be read:" << message(error);
            return;
        }

        // An edited occurrence may lie outside the range while the one it
        // replaces lies inside, so each series is asked for all of them.
        for (GSList* item = events; item; item = item->next) {
            auto* event = static_cast<ECalComponent*>(item->data);
            if (e_cal_component_is_instance(event) || !e_cal_component_has_recurrences(event))
                continue;
            GSList* edited = nullptr;
            const gchar* uid = e_cal_component_get_uid(event);
            if (!e_cal_client_get_objects_for_uid_sync(calendar, uid, &edited, cancellable, nullptr))
                continue;
            for (GSList* other = edited; other; other = other->next) {
                auto* occurrence = static_cast<ECalComponent*>(other->data);
                if (!e_cal_component_is_instance(occurrence))
                    continue;
                if (const auto replaced = replacedStart(calendar, occurrence, floatingZone, cancellable))
                    collection.replaced.insert({QString::fromUtf8(uid), *replaced});
            }
            g_slist_free_full(edited, g_object_unref);
        }
        GOwned<ICalTime> rangeStart(i_cal_time_new_from_timet_with_zone(from, FALSE, i_cal_timezone_get_utc_timezone()));
        GOwned<ICalTime> rangeEnd(i_cal_time_new_from_timet_with_zone(to, FALSE, i_cal_timezone_get_utc_timezone()));
        for (GSList* item = events; item && !g_cancellable_is_cancelled(cancellable); item = item->next) {
            auto* event = static_cast<ECalComponent*>(item->data);
            ICalComponent* written = e_cal_component_get_icalcomponent(event);
            if (e_cal_component_is_instance(event)) {
                collection.series.clear();
                const WrittenTime writtenStart(e_cal_component_get_dtstart(event), e_cal_component_datetime_free);
                const WrittenTime writtenEnd(e_cal_component_get_dtend(event), e_cal_component_datetime_free);
                GOwned<ICalTime> eventStart = zoned(calendar, writtenStart.get(), cancellable);
                GOwned<ICalTime> eventEnd = zoned(calendar, writtenEnd.get(), cancellable);
                if (eventStart && eventEnd)
                    collect(written, eventStart.get(), eventEnd.get(), &collection, cancellable, nullptr);
                continue;
            }
            collection.series = QString::fromUtf8(e_cal_component_get_uid(event));
            e_cal_recur_generate_instances_sync(written, rangeStart.get(), rangeEnd.get(), collect, &collection,
                                                e_cal_client_tzlookup_cb, calendar, floatingZone, cancellable, nullptr);
        }
        g_slist_free_full(events, g_object_unref);
    }
};

CalendarReader::CalendarReader() : m_worker(std::make_unique<Worker>()) {}

CalendarReader::~CalendarReader() = default;

QFuture<std::optional<MeetingSuggestion>> CalendarReader::suggestion(MeetingService service, QDateTime now)
{
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    QFuture<Answer> future = promise->future();
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->jobs.push_back({service, std::move(now), std::move(promise)});
        if (!m_worker->thread.joinable()) {
            m_worker->cancellable = g_cancellable_new();
            m_worker->thread = std::thread([worker = m_worker.get()] { worker->run(); });
        }
    }
    m_worker->wake.notify_one();
    return future;
}

} // namespace molvik
