/*
 * Turns repeated reports of a session's phase into one log line per change. observe works out
 * whether this computer is being presented live and compares that with the event it holds: a
 * difference writes a line, no difference writes nothing. The line is put together from fixed
 * words and goes to the writer, by default the system journal.
 */
#include "remote/mac/host/RemoteHostActivity.h"

#include <systemd/sd-journal.h>

#include <syslog.h>

namespace molvik {

namespace {

const char* raw(RemoteHostActivity::State s)
{
    return s == RemoteHostActivity::State::connected ? "connected" : "disconnected";
}
const char* raw(RemoteHostActivity::Actor a)
{
    return a == RemoteHostActivity::Actor::owner ? "owner" : "guest";
}
const char* raw(RemoteHostActivity::Scope s)
{
    return s == RemoteHostActivity::Scope::view ? "view" : "control";
}

} // namespace

// An empty writer is replaced here, which lets observe call m_writer without a check.
RemoteHostActivity::RemoteHostActivity(Writer writer)
    : m_writer(writer ? std::move(writer) : Writer(&RemoteHostActivity::writeToJournal))
{
}

QString RemoteHostActivity::line(const Event& event)
{
    return QStringLiteral("Remote host %1 %2 %3")
        .arg(QLatin1String(raw(event.state)), QLatin1String(raw(event.actor)), QLatin1String(raw(event.scope)));
}

// The text is an argument of %s, so a percent sign in it is not read as a format. The null pointer
// ends the argument list.
void RemoteHostActivity::writeToJournal(const QString& line)
{
    // Thread-safe, and silent when no journal runs.
    sd_journal_send("MESSAGE=%s", line.toUtf8().constData(), "PRIORITY=%i", LOG_NOTICE,
                    "SYSLOG_IDENTIFIER=molvik", "MOLVIK_SUBSYSTEM=ai.quenvarlin.molvik", "MOLVIK_CATEGORY=RemoteHost",
                    nullptr);
}

void RemoteHostActivity::observe(const RemoteSession& session, RemoteSession::Phase phase)
{
    observe(session.presenting(), session.browserGuest(), session.control(), phase);
}

void RemoteHostActivity::observe(bool presenting, bool browserGuest, bool control, RemoteSession::Phase phase)
{
    // A session that is still connecting does not count, and leaving the live phase ends the event
    // even while presenting stays true.
    const bool running = presenting && phase == RemoteSession::Phase::live;
    if (running && !m_current) {
        m_current = Event{State::connected, browserGuest ? Actor::guest : Actor::owner,
                          control ? Scope::control : Scope::view};
        m_writer(line(*m_current));
    } else if (!running && m_current) {
        // Actor and scope come from the start, since the session's flags may differ by now: a
        // guest who began with control ends as "Remote host disconnected guest control".
        const Event ended{State::disconnected, m_current->actor, m_current->scope};
        m_current.reset();
        m_writer(line(ended));
    }
}

} // namespace molvik
