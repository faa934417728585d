/*
 * Finds out whether the desktop's calendars can be read and fetches the title and guests for a
 * call. The default calendar is three closures over two shared objects: one asks the bus about the
 * calendar server, the other reads events. requestAccess() and suggestion() work through those
 * closures alone, so replaced closures take the same path. Both look at the access status again
 * after waiting, because it can change meanwhile.
 */
#include "meetings/MeetingCalendar.h"

#include "meetings/CalendarReader.h"
#include "platform/Cancel.h"
#include "platform/linux/DBusService.h"

#include <QCoroFuture>
#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace molvik {

namespace {

const QString kCalendarService = QStringLiteral("org.gnome.evolution.dataserver.Sources5");

// Nothing on Linux asks the user for calendar access: the calendars are
// there when the session's calendar server is, so that is what access reads.
class CalendarAccess {
public:
    explicit CalendarAccess(QString connection)
        : m_connection(std::move(connection)),
          m_watcher(kCalendarService, namedBus(m_connection), QDBusServiceWatcher::WatchForOwnerChange)
    {
        QObject::connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, &m_watcher, [this] { check(); });
        check();
    }

    // The last answer of the bus; each reading asks again, since a server
    // can also become startable without announcing it.
    CalendarAuthorization status()
    {
        // While a check is under way no second one is started. The caller gets the answer stored
        // so far, so a change may show only at a later reading.
        if (!m_checking)
            check();
        return m_status;
    }

    QCoro::Task<> check()
    {
        // The token lives in the coroutine's own frame. After the wait the object may be gone, so
        // the token is asked before any member is touched.
        const CancelToken token = m_cancel.token();
        m_checking = true;
        const QString connection = m_connection;
        const bool available = co_await dbusServiceAvailableAsync(connection, kCalendarService);
        if (token.cancelled())
            co_return;
        m_checking = false;
        m_status = available ? CalendarAuthorization::fullAccess : CalendarAuthorization::restricted;
    }

private:
    QString m_connection;
    QDBusServiceWatcher m_watcher;
    CalendarAuthorization m_status = CalendarAuthorization::notDetermined;
    bool m_checking = false;
    CancelSource m_cancel;
};

// Holding the shared pointer by value keeps the access object alive until the bus has answered.
QCoro::Task<bool> askAccess(std::shared_ptr<CalendarAccess> access)
{
    co_await access->check();
    co_return access->status() == CalendarAuthorization::fullAccess;
}

QCoro::Task<std::optional<MeetingSuggestion>> readCalendar(std::shared_ptr<CalendarReader> reader,
                                                            MeetingService service, QDateTime now)
{
    QFuture<std::optional<MeetingSuggestion>> answer = reader->suggestion(service, std::move(now));
    co_await qCoro(answer).waitForFinished();
    // A cancelled future finishes without a result, and result() must not be called on it; that
    // case counts as no suggestion.
    if (answer.resultCount() == 0)
        co_return std::nullopt;
    co_return answer.result();
}

} // namespace

std::shared_ptr<MeetingCalendar> MeetingCalendar::makeDefault()
{
    return makeDefault(QString());
}

std::shared_ptr<MeetingCalendar> MeetingCalendar::makeDefault(const QString& busConnection)
{
    auto access = std::make_shared<CalendarAccess>(busConnection);
    auto reader = std::make_shared<CalendarReader>();
    auto calendar = std::make_shared<MeetingCalendar>();
    // status and request share one access object, so the answer that request waits for is the one
    // status reports afterwards.
    calendar->status = [access] { return access->status(); };
    calendar->request = [access] { return askAccess(access); };
    calendar->read = [reader](MeetingService service, QDateTime now) {
        return readCalendar(reader, service, std::move(now));
    };
    return calendar;
}

QCoro::Task<bool> MeetingCalendar::requestAccess()
{
    switch (status()) {
    case CalendarAuthorization::fullAccess:
        co_return true;
    case CalendarAuthorization::notDetermined:
    case CalendarAuthorization::writeOnly:
    {
        bool granted = false;
        try {
            granted = co_await request();
        } catch (...) {
            // A request that failed is a refusal.
        }
        // A yes alone is not enough: the status must also read full access by now.
        co_return granted && status() == CalendarAuthorization::fullAccess;
    }
    // These two are answered without calling request.
    case CalendarAuthorization::restricted:
    case CalendarAuthorization::denied:
        break;
    }
    co_return false;
}

QCoro::Task<std::optional<MeetingSuggestion>> MeetingCalendar::suggestion(MeetingService service, QDateTime now)
{
    if (status() != CalendarAuthorization::fullAccess)
        co_return std::nullopt;
    auto found = co_await read(service, now);
    // Access may have been lost during the read; what was found is then dropped.
    if (status() != CalendarAuthorization::fullAccess)
        co_return std::nullopt;
    co_return found;
}

} // namespace molvik
