/*
 * Joins the display, the console state and the hosting controller into the set of functions that
 * RemoteWindows runs on. The constructor builds the one RemoteDisplay with its own view of the
 * console; windowServices() then wraps that display and the access object's hosting and session in
 * lambdas. Console events come back through consoleChanged(), which tells the display before the
 * controller. The lambdas hold plain pointers, so this object and the access object must outlive
 * whoever uses the services.
 */
#include "remote/mac/RemoteHost.h"

#include "platform/Platform.h"
#include "platform/ScreenSource.h"
#include "remote/mac/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/RemoteConsole.h"
#include "remote/mac/RemoteDisplay.h"
#include "remote/mac/RemoteDisplayTarget.h"

namespace molvik {

namespace {

RemoteWindows::Admission admission(MacRemoteHosting::Admission a)
{
    switch (a) {
    case MacRemoteHosting::Admission::approved: return RemoteWindows::Admission::approved;
    case MacRemoteHosting::Admission::needsConsent: return RemoteWindows::Admission::needsConsent;
    case MacRemoteHosting::Admission::settled: break;
    }
    // Reached by settled and by a value outside the enumerators, so an unknown answer admits
    // nobody and opens no consent panel.
    return RemoteWindows::Admission::settled;
}

} // namespace

RemoteHost::RemoteHost(RemoteAccess& access, const Platform& platform)
    : m_access(access), m_console(platform.console), m_events(platform.sessionEvents), m_clock(platform.clock),
      m_defaults(platform.defaults), m_screen(platform.screen)
{
    RemoteDisplay::Services services = RemoteDisplay::servicesFor(platform);
    const ConsoleState* console = m_console;
    // Asked afresh at each call, so the display sees the console as it is then and not as it was
    // at construction.
    services.sessionActive = [console] { return currentConsole(console) == RemoteConsole::active; };
    services.consoleElsewhere = [console] { return currentConsole(console) == RemoteConsole::elsewhere; };
    // Copied before services is moved into the display on the next line; windowServices() hands it
    // out later.
    m_controlAllowed = services.controlAllowed;
    m_display = std::make_unique<RemoteDisplay>(std::move(services));
}

RemoteHost::~RemoteHost() = default;

void RemoteHost::consoleChanged(const ConsoleEvent& event)
{
    // No picture or input once the console is interrupted, whatever the
    // session then decides.
    if (event.kind == ConsoleEvent::Kind::suspend)
        m_display->consoleInterrupted();
    m_access.hosting().consoleChanged(event);
}

RemoteWindows::Services RemoteHost::windowServices()
{
    RemoteWindows::Services services;
    services.clock = m_clock;
    services.defaults = m_defaults;
    services.events = m_events;

    MacRemoteHosting* hosting = &m_access.hosting();
    RemoteSession* session = &m_access.session();
    const ConsoleState* console = m_console;
    services.hosting.handleIncoming = [hosting] { return admission(hosting->handleIncoming()); };
    services.hosting.advertisedAvailability = [hosting](RemoteAvailability own) {
        // The controller takes a function, so the value already worked out is wrapped in one that
        // returns it.
        return hosting->advertisedAvailability([own] { return own; });
    };
    services.hosting.canRenewHosting = [hosting] { return hosting->canRenewHosting(); };
    // Goes through this object and not straight to the controller, so that a suspend reaches the
    // display first.
    services.hosting.consoleChanged = [this](const ConsoleEvent& event) { consoleChanged(event); };
    services.hosting.consoleReady = [console] { return currentConsole(console) == RemoteConsole::active; };
    services.hosting.activity = [this, session](RemoteSession::Phase phase) { m_activity.observe(*session, phase); };

    services.display = displayServices(*m_display);
    ScreenSource* screen = m_screen;
    // Added here because displayServices() knows only the display, not the screen source. Without
    // a source the list is empty and label() works from the stored text alone.
    services.display.label = [screen](const QString& stored) {
        const std::vector<ScreenDisplay> displays = screen ? screen->displays() : std::vector<ScreenDisplay>();
        return RemoteDisplaySelection::label(stored, RemoteDisplaySelection::screens(displays));
    };
    // Both questions get the same answer here, so RemoteWindows::canControl() depends on this one
    // function for them.
    services.inputTrusted = m_controlAllowed;
    services.mayPostEvents = m_controlAllowed;
    return services;
}

RemoteWindows::Services::Display RemoteHost::displayServices(RemoteDisplay& display)
{
    RemoteDisplay* shared = &display;
    RemoteWindows::Services::Display services;
    services.start = [shared](bool control, RemoteSession::FrameSink frames, RemoteSession::CaptureFailed failed) {
        return shared->start(control, std::move(frames), std::move(failed));
    };
    services.stop = [shared] { shared->stop(); };
    services.receive = [shared](const QByteArray& packet) { shared->receive(packet); };
    services.canOpenApps = [shared] { return shared->canOpenApps(); };
    services.viewerConnected = [shared] { shared->viewerConnected(); };
    services.availability = [shared] { return shared->availability(); };
    return services;
}

} // namespace molvik
