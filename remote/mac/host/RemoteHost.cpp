/*
 * Ties one RemoteAccess to this computer's console, screen, input and sound, and hands the result
 * to the window owner as a struct of callbacks. The constructor builds the display and, given both
 * a defaults store and a clock, the microphone pair; windowServices then wraps these objects in
 * lambdas. Those lambdas hold raw pointers, so the host has to outlive whoever calls them. A
 * single control answer is shared by the display, the access object and the window services. The
 * destructor takes its hooks back out of the access object and its session, which must both still
 * be alive then.
 */
#include "remote/mac/host/RemoteHost.h"

#include "platform/InputInjector.h"
#include "platform/Platform.h"
#include "platform/ScreenSource.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/host/RemoteConsole.h"
#include "remote/mac/host/RemoteDisplay.h"
#include "remote/mac/host/RemoteDisplayTarget.h"
#include "remote/mac/host/RemoteMicrophoneOutput.h"
#include "remote/mac/host/VirtualMicPlayback.h"
#include "remote/protocol/RemoteVoice.h"

namespace molvik {

namespace {

// Translates between two enums with the same three names. settled leaves the switch and shares the
// last return, so a value outside the enum also ends as settled and not as approved.
RemoteWindows::Admission admission(MacRemoteHosting::Admission a)
{
    switch (a) {
    case MacRemoteHosting::Admission::approved: return RemoteWindows::Admission::approved;
    case MacRemoteHosting::Admission::needsConsent: return RemoteWindows::Admission::needsConsent;
    case MacRemoteHosting::Admission::settled: break;
    }
    return RemoteWindows::Admission::settled;
}

} // namespace

RemoteHost::RemoteHost(RemoteAccess& access, const Platform& platform)
    : m_access(access), m_console(platform.console), m_events(platform.sessionEvents), m_clock(platform.clock),
      m_defaults(platform.defaults), m_screen(platform.screen)
{
    RemoteDisplay::Services services = RemoteDisplay::servicesFor(platform);
    const ConsoleState* console = m_console;
    // Both console questions are asked anew at each call through the copied pointer, so a console
    // switch shows without rebuilding the display.
    services.sessionActive = [console] { return currentConsole(console) == RemoteConsole::active; };
    services.consoleElsewhere = [console] { return currentConsole(console) == RemoteConsole::elsewhere; };
    // Control is offered when the input backend runs and the X server takes
    // synthetic input; the display's availability, the consent sheet, the
    // trust record and the page all read this one answer.
    m_controlAllowed = [input = platform.input, xtest = services.controlAllowed] {
        // Null and availability are tested first; the display's own answer is asked last, and an
        // unset one counts as no.
        return input && input->available() && xtest && xtest();
    };
    // The lambda above holds a copy of the earlier answer. Replacing the field therefore wraps
    // that answer and does not make the check call itself.
    services.controlAllowed = m_controlAllowed;
    access.setOffersControl(m_controlAllowed);
    m_display = std::make_unique<RemoteDisplay>(std::move(services));
    // Without both, m_microphone stays null: windowServices then leaves its output part unset and
    // the destructor has no voice hooks to replace.
    if (m_defaults && m_clock) {
        m_microphones = std::make_unique<VirtualMicrophones>();
        // The output works through functions made by m_microphones. That member is declared first,
        // so it is destroyed after the output that uses it.
        m_microphone = std::make_unique<RemoteMicrophoneOutput>(m_microphones->dependencies(*m_defaults, *m_clock));
    }
}

RemoteHost::~RemoteHost()
{
    // The access object would otherwise keep a check that holds this platform's input pointer.
    m_access.setOffersControl(nullptr);
    if (!m_microphone)
        return;
    // The session outlives this: its relay must no longer reach the output.
    remote::RemoteVoice& voice = m_access.session().voice();
    // The replacements behave like an output that cannot start. They are real functions and not
    // empty ones, because calling an empty std::function throws.
    voice.beginOutput = [](std::function<void()>) { return false; };
    voice.pushOutput = [](const QByteArray&) {};
    voice.endOutput = [] {};
    voice.outputHasRendered = [] { return false; };
    voice.pellucorInputReady = [] { return false; };
    // Stopping explicitly gives a borrowed default input back now; the output's own destructor
    // would leave that to the next launch.
    m_microphone->stop();
}

void RemoteHost::consoleChanged(const ConsoleEvent& event)
{
    // No picture or input once the console is interrupted, whatever the
    // session then decides.
    if (event.kind == ConsoleEvent::Kind::suspend)
        m_display->consoleInterrupted();
    m_access.hosting().consoleChanged(event);
}

RemoteWindows::Services::Output RemoteHost::outputServices(RemoteMicrophoneOutput& output, VirtualMicrophones& devices)
{
    RemoteWindows::Services::Output o;
    RemoteMicrophoneOutput* out = &output;
    VirtualMicrophones* server = &devices;
    o.returnBorrowedInput = [out] { out->returnBorrowedInput(); };
    o.devices = [server] {
        QStringList ids;
        for (const RemoteMicrophoneOutput::Device& d : server->devices())
            ids << d.id;
        return ids;
    };
    // The caller's list of ids is ignored: the fallback device is found by its name, so the full
    // device list is read again here.
    o.device = [server](const std::optional<QString>& stored, const QStringList&) {
        return RemoteMicrophoneOutput::device(stored, server->devices());
    };
    o.start = [out](const QString& id, bool switchInput, std::function<void()> onFailure) {
        return out->start(id, switchInput, std::move(onFailure));
    };
    o.push = [out](const QByteArray& frame) { out->push(frame); };
    o.hasRenderedVoice = [out] { return out->hasRenderedVoice(); };
    o.isSelectedInput = [out] { return out->isSelectedInput(); };
    o.stop = [out] { out->stop(); };
    return o;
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
    // hosting takes a function for the own availability, so the value already worked out is
    // wrapped in one.
    services.hosting.advertisedAvailability = [hosting](RemoteAvailability own) {
        return hosting->advertisedAvailability([own] { return own; });
    };
    services.hosting.canRenewHosting = [hosting] { return hosting->canRenewHosting(); };
    // Goes through this object and not straight to hosting, so that a suspend interrupts the
    // capture first.
    services.hosting.consoleChanged = [this](const ConsoleEvent& event) { consoleChanged(event); };
    services.hosting.consoleReady = [console] { return currentConsole(console) == RemoteConsole::active; };
    services.hosting.activity = [this, session](RemoteSession::Phase phase) { m_activity.observe(*session, phase); };

    services.display = displayServices(*m_display);
    ScreenSource* screen = m_screen;
    // Added here because displayServices knows only the display host. The displays are listed anew
    // for each label, and no screen source means an empty list.
    services.display.label = [screen](const QString& stored) {
        const std::vector<ScreenDisplay> displays = screen ? screen->displays() : std::vector<ScreenDisplay>();
        return RemoteDisplaySelection::label(stored, RemoteDisplaySelection::screens(displays));
    };
    if (m_microphone)
        services.output = outputServices(*m_microphone, *m_microphones);
    // Both hooks get the same function, so being trusted and being allowed to post cannot give
    // different answers.
    services.inputTrusted = m_controlAllowed;
    services.mayPostEvents = m_controlAllowed;
    return services;
}

// The returned functions keep a bare pointer to the display, which must outlive them.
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
