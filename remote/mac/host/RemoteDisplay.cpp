/*
 * Runs one screen-sharing session at a time: start() checks permissions and the chosen display,
 * opens a capture on the hand-off's frames thread and, if control is granted, takes over input.
 * Pictures flow from Capture::tick() through RemoteDisplayFrames to the frame sink, while viewer
 * packets flow from receive() through post() to the input injector. A session ends through stop(),
 * which is silent, or end(), which also tells the owner why. m_generation marks the current
 * session, so that late callbacks and coroutines of an earlier one do nothing; a non-empty
 * m_interrupted means a session is running.
 */
#include "remote/mac/host/RemoteDisplay.h"

#include "platform/InputInjector.h"
#include "platform/Platform.h"
#include "platform/ScreenSource.h"
#include "platform/UserDefaults.h"
#include "remote/mac/host/RemoteDisplayFrames.h"
#include "setup/linux/PermissionProbes.h"

#include <QFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QScreen>
#include <QStyleHints>

#include <qcoro/qcorofuture.h>

#include <array>
#include <atomic>
#include <cmath>

extern "C" {
#include <libswscale/swscale.h>
}

namespace molvik {

using remote::RemoteDisplayInput;

namespace {

constexpr Duration kTick = std::chrono::seconds(1);
// Counted from observeSession(), so the time the capture takes to open is part of it.
constexpr Duration kFirstPictureLimit = std::chrono::seconds(10);
// One wheel click of the display server per this many pixels.
constexpr double kWheelStep = 16;

} // namespace

// The capture itself, run on the hand-off's frames thread: reads the shared
// area at most once an interval, only converting what changed, into a small
// pool of 4:2:0 buffers (BT.709, video range) of the picture's size.
struct RemoteDisplay::Capture {
    ScreenSource* source = nullptr;
    QRect area;
    QSize size;
    std::chrono::nanoseconds interval;
    std::function<std::int64_t()> now;
    // Weak, so a queued tick doesn't keep the hand-off alive; tick() ends the chain when it is
    // gone.
    std::weak_ptr<RemoteDisplayFrames> frames;
    // Set by stop() on the main thread and read on the frames thread, hence atomic.
    std::atomic<bool> stopped{false};

    // Frames thread only.
    std::unique_ptr<ScreenGrabber> grabber;
    SwsContext* scaler = nullptr;
    std::array<QByteArray, 3> pool;
    std::chrono::steady_clock::time_point next;

    ~Capture()
    {
        if (scaler)
            sws_freeContext(scaler);
    }

    // The grabber's failure, or an empty text once reading has begun.
    static QString open(const std::shared_ptr<Capture>& self)
    {
        // The session was stopped before this ran. The empty text is no success: start() notices
        // the changed generation.
        if (self->stopped)
            return {};
        try {
            self->grabber = self->source->wholeGrabber(self->area, true);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        // Scales and converts in one pass, from 32-bit BGR with an unused byte to planar 4:2:0.
        self->scaler = sws_getContext(self->area.width(), self->area.height(), AV_PIX_FMT_BGR0, self->size.width(),
                                      self->size.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                      nullptr);
        if (!self->scaler) {
            self->grabber.reset();
            return QStringLiteral("The screen can’t be read.");
        }
        // BT.709 in video range, as the track is labelled and decoded; the
        // scaler's default is BT.601.
        sws_setColorspaceDetails(self->scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        self->next = std::chrono::steady_clock::now();
        tick(self);
        return {};
    }

    // Does one read and queues the next, so a capture has at most one tick waiting. The queued
    // call holds a strong reference to the capture, and the chain breaks at the first tick that
    // finds it stopped.
    static void tick(const std::shared_ptr<Capture>& self)
    {
        const std::shared_ptr<RemoteDisplayFrames> output = self->frames.lock();
        if (self->stopped || !output || !self->grabber)
            return;
        ScreenGrabber::Picture picture;
        try {
            picture = self->grabber->read();
        } catch (const std::exception&) {
            // A failed read is final: the hand-off is told that the capture stopped, and no
            // further tick is queued.
            self->grabber.reset();
            output->accept(RemoteDisplayFrames::stopped, std::nullopt, self->now());
            return;
        }
        // Taken before the conversion, so the time spent converting doesn't shift the picture's
        // timestamp.
        const std::int64_t now = self->now();
        if (picture.changed)
            output->accept(RemoteDisplayFrames::complete, self->convert(picture), now);
        else
            output->accept(RemoteDisplayFrames::idle, std::nullopt, now);
        // Keeps a steady pace but doesn't catch up on missed reads. With an interval of 100 ms and
        // a tick that took 250 ms, the next one is due now, not 150 ms ago.
        self->next = std::max(self->next + self->interval, std::chrono::steady_clock::now());
        output->queue().asyncAt(self->next, [self] { tick(self); });
    }

    webrtc::VideoFrame convert(const ScreenGrabber::Picture& picture)
    {
        const int w = size.width();
        const int h = size.height();
        // A 1920 × 1080 picture needs 2,073,600 bytes of luma and 518,400 for each chroma plane,
        // 3,110,400 in all.
        const qsizetype luma = qsizetype(w) * h;
        const qsizetype chroma = qsizetype(w / 2) * (h / 2);
        // A buffer is free again once the hand-off and the sink let go of it.
        QByteArray* buffer = nullptr;
        // The frame returned below shares its buffer with the pool entry, so an entry that is
        // still shared is still in use. Writing to it would make QByteArray copy it first. An
        // entry that was never filled is empty and can be taken as well.
        for (QByteArray& candidate : pool) {
            if (candidate.isEmpty() || candidate.isDetached()) {
                buffer = &candidate;
                break;
            }
        }
        // With all three buffers in use, the picture gets one of its own, which is freed with the
        // last frame that holds it.
        QByteArray spare;
        if (!buffer)
            buffer = &spare;
        buffer->resize(luma + 2 * chroma);
        auto* data = reinterpret_cast<uint8_t*>(buffer->data());
        // The three planes lie back to back in one buffer: Y, then U, then V.
        uint8_t* planes[3] = {data, data + luma, data + luma + chroma};
        const int strides[3] = {w, w / 2, w / 2};
        const uint8_t* source[1] = {picture.pixels};
        const int sourceStride[1] = {picture.stride};
        sws_scale(scaler, source, sourceStride, 0, area.height(), planes, strides);
        return webrtc::VideoFrame{w, h, *buffer, 0};
    }
};

// These texts also serve as keys: issueFor() finds the issue again by comparing them, so no two
// may be the same.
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
    for (Issue issue : {Issue::busy, Issue::access, Issue::control, Issue::display, Issue::inactive, Issue::starting})
        if (message(issue) == text)
            return issue;
    // Other texts, such as the message of an exception from the grabber, have no issue.
    return std::nullopt;
}

// Fills in just the checks the caller left out, so a check that was supplied stays in force.
RemoteDisplay::Services RemoteDisplay::systemChecks(Services services)
{
    // Asked every watchdog second: the environment is read once, and the
    // server's XTEST answer cannot change while it runs.
    const auto env = std::make_shared<const probes::Environment>(probes::Environment::fromProcess());
    if (!services.screenAllowed)
        services.screenAllowed = [env] { return probes::screen(*env) == AccessStatus::allowed; };
    // The first answer is kept behind a shared pointer, so copies of this function share it and
    // the probe runs once.
    if (!services.controlAllowed)
        services.controlAllowed = [env, known = std::make_shared<std::optional<bool>>()] {
            if (!*known)
                *known = probes::syntheticInput(*env);
            return **known;
        };
    return services;
}

RemoteDisplay::Services RemoteDisplay::servicesFor(const Platform& platform)
{
    Services services;
    services.clock = platform.clock;
    services.screen = platform.screen;
    services.input = platform.input;
    services.defaults = platform.defaults;
    // Qt gives the double-click interval in milliseconds and the input code takes seconds: 400
    // becomes 0.4. Without a GUI application the default stays.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        services.clickInterval = app->styleHints()->mouseDoubleClickInterval() / 1000.0;
    return systemChecks(std::move(services));
}

RemoteDisplay::RemoteDisplay(Services services, QObject* parent) : QObject(parent), m_services(std::move(services))
{
    // A session that ended with the process left the key repeat off.
    giveKeyRepeat();
}

RemoteDisplay::~RemoteDisplay()
{
    stop();
}

bool RemoteDisplay::sessionTest() const
{
    // A missing test counts as an inactive session, so nothing starts without one.
    return m_services.sessionActive && m_services.sessionActive();
}

bool RemoteDisplay::screenPermission() const
{
    return m_services.screen && m_services.screenAllowed && m_services.screenAllowed();
}

bool RemoteDisplay::controlPermission() const
{
    return m_services.input && m_services.controlAllowed && m_services.controlAllowed() &&
           m_services.input->available();
}

void RemoteDisplay::refreshDisplays()
{
    // Cleared first, so a failed read leaves an empty list and not displays that may be gone.
    m_displays.clear();
    if (!m_services.screen)
        return;
    try {
        m_displays = m_services.screen->displays();
    } catch (const std::exception&) {
    }
}

bool RemoteDisplay::targetCurrent() const
{
    // Tests the list of the last refreshDisplays(), so callers that need the present state refresh
    // first.
    return m_target && m_target->isCurrent(m_displays);
}

// The order decides which problem is reported when several hold. A missing target is no issue,
// since the session is observed before start() has chosen one. Lost control permission matters
// just while control is held, so a viewing session goes on without it.
std::optional<RemoteDisplay::Issue> RemoteDisplay::captureIssue() const
{
    if (!sessionTest())
        return Issue::inactive;
    if (m_target && !targetCurrent())
        return Issue::display;
    if (!screenPermission())
        return Issue::access;
    if (m_source && !controlPermission())
        return Issue::control;
    return std::nullopt;
}

std::optional<RemoteDisplayTarget> RemoteDisplay::chooseScreen() const
{
    const QString choice = m_services.defaults ? RemoteDisplaySelection::choice(*m_services.defaults) : QString();
    // A stored choice is never silently replaced by another display.
    if (!choice.isEmpty())
        return RemoteDisplaySelection::resolve(choice, RemoteDisplaySelection::screens(m_displays));
    return RemoteDisplaySelection::mainTarget(m_displays);
}

bool RemoteDisplay::pictureWentOut() const
{
    return m_output && !m_output->closed() && m_output->submitted();
}

// Returns no value on success and an issue otherwise. It suspends once, while the capture opens;
// the session can be stopped or this object destroyed in that time, so the state is checked again
// afterwards.
QCoro::Task<std::optional<RemoteHostIssue>> RemoteDisplay::start(bool control, FrameSink onFrame, OnStop onStop)
{
    if (m_interrupted)
        co_return RemoteHostIssue{message(Issue::busy)};
    if (!sessionTest())
        co_return RemoteHostIssue{message(Issue::inactive)};
    if (!screenPermission())
        co_return RemoteHostIssue{message(Issue::access)};
    if (control && !controlPermission())
        co_return RemoteHostIssue{message(Issue::control)};

    const quint64 generation = ++m_generation;
    // An owner without a handler gets an empty function, because m_interrupted must be set for the
    // session to count as running.
    m_interrupted = onStop ? std::move(onStop) : OnStop([](const QString&) {});
    refreshDisplays();
    observeSession(generation);
    // From here on a failed start leaves nothing running.
    const auto fail = [this, generation](std::optional<Issue> issue, QString text = {}) {
        // The generation is compared so that a failed start can't stop a session that came after
        // it.
        if (m_generation == generation)
            stop();
        return RemoteHostIssue{issue ? message(*issue) : text};
    };

    m_target = chooseScreen();
    if (!m_target || !targetCurrent())
        co_return fail(Issue::display);
    if (!screenPermission())
        co_return fail(Issue::access);
    if (!sessionTest())
        co_return fail(Issue::inactive);

    const quint64 g = generation;
    auto frames = RemoteDisplayFrames::create(std::move(onFrame), [this, g](const QString& text) {
        // The owner's stop() waits for this thread before it goes, so the
        // object is still there to post to.
        QMetaObject::invokeMethod(
            this,
            [this, g, text] {
                // The text was queued from another thread, and by now a new session may be running
                // that it doesn't concern.
                if (m_generation == g)
                    end(text);
            },
            Qt::QueuedConnection);
    }, m_services.frameNow);
    auto capture = std::make_shared<Capture>();
    capture->source = m_services.screen;
    capture->area = m_target->bounds.toRect();
    capture->size = m_target->captureSize();
    capture->interval = m_services.readInterval;
    capture->now = m_services.frameNow ? m_services.frameNow : RemoteDisplayFrames::monotonicNs;
    capture->frames = frames;
    m_output = frames;
    m_capture = capture;

    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> opened = promise->future();
    promise->start();
    // The grabber is created on the frames thread, where it is later read and released. The
    // promise brings the outcome back to the coroutine.
    frames->queue().async([capture, promise] {
        promise->addResult(Capture::open(capture));
        promise->finish();
    });
    // The display may go while the capture starts: only the pointer is
    // safe to look at then.
    const QPointer<RemoteDisplay> self(this);
    const QString failure = co_await opened;
    // Whoever stopped the session has already cleaned up, so the issue carries no text and fail()
    // isn't called. The pointer is tested first because m_generation can't be read once the object
    // is gone.
    if (!self || m_generation != generation)
        co_return RemoteHostIssue{};
    if (!failure.isEmpty())
        co_return fail(std::nullopt, failure);
    if (!sessionTest())
        co_return fail(Issue::inactive);
    // The display may have been unplugged or resized while the capture opened.
    refreshDisplays();
    if (!targetCurrent())
        co_return fail(Issue::display);
    // m_source stays false for a viewing session, which makes receive() drop its packets.
    if (!control)
        co_return std::nullopt;
    if (!controlPermission())
        co_return fail(Issue::control);
    // Comes after the last check that can fail. stop() gives the key repeat back when m_source is
    // set, so the two lines belong together with no exit between them.
    takeKeyRepeat();
    m_source = true;
    m_input.emplace(m_target->bounds, m_services.clickInterval);
    m_wheelX = 0;
    m_wheelY = 0;
    co_return std::nullopt;
}

// Watches the session in two ways: Qt's screen signals report a display change at once, and the
// watchdog looks once a second for what has no signal, such as lost permissions.
void RemoteDisplay::observeSession(quint64 generation)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const auto changed = [this, generation] {
            if (m_generation == generation)
                displaysChanged();
        };
        m_observers.push_back(connect(app, &QGuiApplication::screenAdded, this, changed));
        m_observers.push_back(connect(app, &QGuiApplication::screenRemoved, this, changed));
        m_observers.push_back(connect(app, &QGuiApplication::primaryScreenChanged, this, changed));
        for (QScreen* screen : QGuiApplication::screens())
            m_observers.push_back(connect(screen, &QScreen::geometryChanged, this, changed));
    }
    m_watchdog = std::make_unique<CancelSource>();
    const Duration deadline = m_services.clock->continuousNow() + kFirstPictureLimit;
    watchdog(generation, deadline, m_watchdog->token());
}

// Each wait is followed by the token test before a member is read, because the object may be gone
// when the wait is cancelled. After end() the coroutine returns at once: the owner's handler has
// run and may have destroyed this object.
QCoro::Task<void> RemoteDisplay::watchdog(quint64 generation, Duration deadline, CancelToken token)
{
    for (;;) {
        const bool slept = co_await m_services.clock->sleep(kTick, token);
        if (!slept || token.cancelled() || m_generation != generation)
            co_return;
        refreshDisplays();
        if (const auto issue = captureIssue()) {
            end(message(*issue));
            co_return;
        }
        // Tested once a tick, so the session ends at the first tick on or after the deadline if no
        // picture has gone out by then.
        if (m_services.clock->continuousNow() >= deadline && !pictureWentOut()) {
            end(message(Issue::starting));
            co_return;
        }
        if (m_output)
            m_output->refreshIfStill(false);
    }
}

// The handler is moved out because stop() clears it, and is called last so that the owner may
// start a new session or destroy this object from it. A second call finds no handler and returns.
void RemoteDisplay::end(const QString& text)
{
    if (!m_interrupted)
        return;
    OnStop handler = std::move(m_interrupted);
    stop();
    handler(text);
}

// Can be called at any time, also with nothing running. It must not run on the frames thread,
// since it waits for that thread's queue; this is why the hand-off's callback posts its text to
// the main thread.
void RemoteDisplay::stop()
{
    // Raised first, so callbacks already queued for this session no longer match.
    ++m_generation;
    m_interrupted = nullptr;
    const std::shared_ptr<RemoteDisplayFrames> output = std::move(m_output);
    m_output.reset();
    if (output)
        output->close();
    m_watchdog.reset();
    for (const QMetaObject::Connection& connection : m_observers)
        disconnect(connection);
    m_observers.clear();
    // Held keys and buttons go up before the key repeat returns, so that a key still down can't
    // start repeating. The flush comes last to send the restored setting too.
    if (m_source) {
        // Whatever the viewer still holds is let go before control ends.
        if (m_input)
            post(m_input->reset());
        m_services.input->releaseAll();
        giveKeyRepeat();
        m_services.input->flush();
    }
    m_input.reset();
    m_source = false;
    m_target.reset();
    if (m_capture) {
        m_capture->stopped = true;
        // The grabber goes on the thread that made it, before stop() returns,
        // so no connection of ours outlives the session.
        if (output) {
            output->queue().async([capture = m_capture] { capture->grabber.reset(); });
            output->queue().sync();
        }
        m_capture.reset();
    }
}

void RemoteDisplay::receive(const QByteArray& packet)
{
    // Input is dropped until a picture has gone out, so the viewer can't act on a screen it hasn't
    // been shown.
    if (!m_source || !m_input || !pictureWentOut())
        return;
    if (!sessionTest()) {
        end(message(Issue::inactive));
        return;
    }
    // The display list is the one the watchdog or a screen signal last read; asking the server for
    // each packet isn't needed.
    if (!targetCurrent()) {
        end(message(Issue::display));
        return;
    }
    post(m_input->receive(packet, toSeconds(m_services.clock->now())));
}

void RemoteDisplay::post(const std::vector<RemoteDisplayInput::Event>& events)
{
    InputInjector* input = m_services.input;
    if (!input || events.empty())
        return;
    using Event = RemoteDisplayInput::Event;
    // Packet buttons 0, 1, 2 are the primary, middle and secondary ones.
    static constexpr int kButtons[] = {1, 2, 3};
    // Rounds down, also below zero, where displays left of or above the origin lie: -0.5 becomes
    // -1, while a plain cast would give 0.
    const auto at = [](QPointF p) { return QPoint(int(std::floor(p.x())), int(std::floor(p.y()))); };
    for (const Event& event : events) {
        switch (event.kind) {
        case Event::Kind::key: {
            const QByteArray name(remote::keyCodes()[std::size_t(event.key.key)].xkbName);
            // The server's own repeat is off while control is held; a
            // viewer's repeat is a fresh press.
            if (event.key.repeating)
                input->key(name, false);
            input->key(name, event.key.down);
            break;
        }
        case Event::Kind::mouse:
            // The pointer moves first, so a press or release lands at the point the viewer chose.
            input->move(at(event.mouse.point));
            if (event.mouse.type == Event::MouseType::down || event.mouse.type == Event::MouseType::up)
                input->button(kButtons[event.mouse.button], event.mouse.type == Event::MouseType::down);
            break;
        case Event::Kind::wheel: {
            input->move(at(event.wheel.point));
            // Distances add up across packets, so slow scrolling in small steps still produces
            // clicks.
            m_wheelX += event.wheel.x;
            m_wheelY += event.wheel.y;
            // Takes the whole clicks out and leaves the rest, with its sign. 40 pixels give 2
            // clicks and leave 8; -20 give -1 and leave -4.
            const auto clicks = [](double& distance) {
                const int whole = int(std::trunc(distance / kWheelStep));
                distance -= whole * kWheelStep;
                return whole;
            };
            // Positive is up and left: buttons 4 and 6; down and right are 5 and 7.
            const auto turn = [input](int steps, int positive, int negative) {
                for (int i = 0; i < std::abs(steps); ++i) {
                    input->button(steps > 0 ? positive : negative, true);
                    input->button(steps > 0 ? positive : negative, false);
                }
            };
            turn(clicks(m_wheelY), 4, 5);
            turn(clicks(m_wheelX), 6, 7);
            break;
        }
        }
    }
    // One flush sends the whole batch.
    input->flush();
}

// A viewer may connect well after start(), so the displays and permissions are checked afresh
// before a picture is requested.
void RemoteDisplay::viewerConnected()
{
    if (!m_output || !m_interrupted)
        return;
    refreshDisplays();
    if (const auto issue = captureIssue()) {
        end(message(*issue));
        return;
    }
    m_output->refreshIfStill(true);
}

bool RemoteDisplay::canOpenApps() const
{
    return m_source && pictureWentOut() && targetCurrent() && !captureIssue();
}

// Answers without a session too. It reads the displays into a local list and leaves m_displays,
// which a running session tests its target against, as it is. The first obstacle found is the
// answer, so a display that isn't available gives asleep even when the screen permission is
// missing as well.
RemoteAvailability RemoteDisplay::availability() const
{
    if (m_services.consoleElsewhere && m_services.consoleElsewhere())
        return RemoteAvailability::loginRequired;
    if (!sessionTest())
        return RemoteAvailability::locked;
    std::vector<ScreenDisplay> displays;
    bool readable = m_services.screen != nullptr;
    if (readable) {
        try {
            displays = m_services.screen->displays();
        } catch (const std::exception&) {
            readable = false;
        }
    }
    // No screen to read at all (Wayland without X11) is a missing permission.
    if (!readable)
        return RemoteAvailability::needsScreen;
    const QString choice = m_services.defaults ? RemoteDisplaySelection::choice(*m_services.defaults) : QString();
    if (!RemoteDisplaySelection::available(choice, displays))
        return RemoteAvailability::asleep;
    if (!screenPermission())
        return RemoteAvailability::needsScreen;
    if (controlPermission())
        return RemoteAvailability::ready;
    return RemoteAvailability::viewOnly;
}

void RemoteDisplay::consoleInterrupted()
{
    end(message(Issue::inactive));
}

void RemoteDisplay::displaysChanged()
{
    if (!m_interrupted)
        return;
    refreshDisplays();
    // The target is still unset while start() is choosing one, and a change then is no reason to
    // end.
    if (m_target && !targetCurrent())
        end(message(Issue::display));
}

void RemoteDisplay::takeKeyRepeat()
{
    InputInjector* input = m_services.input;
    // A setting that cannot be read is the X server's default, on: what is
    // turned off here always has something to come back to. A record left
    // by a session that never ended keeps the setting from before it.
    const bool repeat = input->keyRepeat().value_or(true);
    if (m_services.defaults && !m_services.defaults->boolean(QLatin1String(kKeyRepeatKey)))
        m_services.defaults->setBool(QLatin1String(kKeyRepeatKey), repeat);
    // Turned off after the earlier setting is recorded, so an interruption between the two steps
    // leaves a record that restores what is already set.
    input->setKeyRepeat(false);
}

void RemoteDisplay::giveKeyRepeat()
{
    if (!m_services.input || !m_services.defaults)
        return;
    const std::optional<bool> before = m_services.defaults->boolean(QLatin1String(kKeyRepeatKey));
    if (!before)
        return;
    // The record is removed only once the setting was accepted; otherwise it stays for the next
    // stop() or the next start of the program.
    if (m_services.input->setKeyRepeat(*before))
        m_services.defaults->remove(QLatin1String(kKeyRepeatKey));
}

} // namespace molvik
