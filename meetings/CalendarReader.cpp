#include "meetings/CalendarReader.h"

#include "meetings/CalendarEvents.h"
#include "platform/Log.h"

#include <QPromise>

#include <condition_variable>
#include <deque>
#include <mutex>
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

struct Collection {
    std::vector<CalendarMeeting>* candidates;
    ICalTimezone* floatingZone;
    QString user;
};

gboolean collect(ICalComponent* event, ICalTime* start, ICalTime* end, gpointer data, GCancellable* cancellable,
                 GError**)
{
    if (g_cancellable_is_cancelled(cancellable))
        return FALSE;
    auto* collection = static_cast<Collection*>(data);
    if (auto meeting = calendarMeeting(event, start, end, collection->floatingZone, collection->user))
        collection->candidates->push_back(std::move(*meeting));
    return TRUE;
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
    GCancellable* cancellable = g_cancellable_new();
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
        g_cancellable_cancel(cancellable);
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        for (Job& job : jobs)
            answer(*job.promise, std::nullopt);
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

    void read(ESource* source, time_t from, time_t to, ICalTimezone* floatingZone,
              std::vector<CalendarMeeting>& candidates)
    {
        GError* error = nullptr;
        EClient* client =
            e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kNoConnectWait, cancellable, &error);
        if (!client) {
            qCInfo(lcCalendar) << "A calendar cannot be opened:" << message(error);
            return;
        }
        gchar* user = nullptr;
        e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &user, cancellable,
                                           nullptr);
        Collection collection{&candidates, floatingZone, QString::fromUtf8(user ? user : "")};
        g_free(user);
        ECalClient* calendar = E_CAL_CLIENT(client);
        e_cal_client_set_default_timezone(calendar, floatingZone);
        e_cal_client_generate_instances_sync(calendar, from, to, cancellable, collect, &collection);
        g_object_unref(client);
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
        if (!m_worker->thread.joinable())
            m_worker->thread = std::thread([worker = m_worker.get()] { worker->run(); });
    }
    m_worker->wake.notify_one();
    return future;
}

} // namespace molvik
