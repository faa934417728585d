/*
 * Turns display problems into the sentences shown to people and back again, and answers the calls
 * a session makes of a shared display. start() completes at once with the screen-access sentence
 * as its RemoteHostIssue, and availability() gives the matching needsScreen. stop() also runs from
 * the destructor, so it has to work when nothing was started.
 */
#include "remote/mac/RemoteDisplay.h"

#include "remote/mac/RemoteDisplayFrames.h"

namespace molvik {

struct RemoteDisplay::Capture {};

// The sentences double as keys, because issueFor() finds an Issue by comparing text. No two may
// read the same.
QString RemoteDisplay::message(Issue issue)
{
    switch (issue) {
    case Issue::busy:
        return QStringLiteral("Another screen session is active.");
    case Issue::access:
        return QStringLiteral("Screen Recording access is required on this computer.");
    case Issue::control:
        return QStringLiteral("Control is unavailable. Try viewing only.");
    case Issue::display:
        return QStringLiteral("The selected display is unavailable. Check Remote → This computer and reconnect.");
    case Issue::inactive:
        return QStringLiteral("The host is locked, sleeping or no longer active.");
    case Issue::starting:
        return QStringLiteral("No screen frames arrived. Check Screen Recording access and reconnect.");
    }
    return {};
}

std::optional<RemoteDisplay::Issue> RemoteDisplay::issueFor(const QString& text)
{
    // An Issue left out of this list is never recognised, so a new one belongs here as well as in
    // message().
    for (Issue issue : {Issue::busy, Issue::access, Issue::control, Issue::display, Issue::inactive, Issue::starting})
        if (message(issue) == text)
            return issue;
    return std::nullopt;
}

RemoteDisplay::RemoteDisplay(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {}

RemoteDisplay::~RemoteDisplay()
{
    stop();
}

QCoro::Task<std::optional<RemoteHostIssue>> RemoteDisplay::start(bool, FrameSink, OnStop)
{
    co_return RemoteHostIssue{message(Issue::access)};
}

void RemoteDisplay::stop()
{
    ++m_generation;
    m_interrupted = nullptr;
}

void RemoteDisplay::receive(const QByteArray&) {}

void RemoteDisplay::viewerConnected() {}

bool RemoteDisplay::canOpenApps() const
{
    return false;
}

RemoteAvailability RemoteDisplay::availability() const
{
    return RemoteAvailability::needsScreen;
}

void RemoteDisplay::consoleInterrupted() {}

void RemoteDisplay::displaysChanged() {}

} // namespace molvik
