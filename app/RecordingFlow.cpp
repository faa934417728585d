// The recording and screenshot flow of the central model: from a request to
// the clip in the library, with the countdown, the file names, the titles,
// and what a cancellation or a failure leaves behind.
#include "app/Studio.h"

#include "capture/CameraPreview.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureProblem.h"
#include "capture/RecordingCountdown.h"
#include "capture/RegionPicker.h"
#include "library/Library.h"
#include "library/TrelvackError.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Memory.h"
#include "setup/PermissionGuide.h"
#include "voice/Dictation.h"
#include "voice/UnicodeText.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QUuid>

#include <memory>
#include <set>

namespace molvik {

namespace {

// Waited after the window is told to hide, and after a region is chosen, before the capture goes
// on. Cancelling the flow cuts either wait short.
constexpr Duration kAfterHiding = std::chrono::milliseconds(180);
constexpr Duration kAfterChoosing = std::chrono::milliseconds(160);

const QString kScreenUnavailable = QStringLiteral("The selected screen is unavailable.");
const QString kCheckDisplay = QStringLiteral("Check the selected display.");

QString title(const QString& kind, const QDateTime& now)
{
    return kind + QStringLiteral(" · ") + text::mediumDateShortTime(now, QLocale());
}

// The display with that number, else the sentence as the failure.
CaptureDisplay listed(const std::vector<CaptureDisplay>& displays, quint32 id, const QString& missing)
{
    for (const CaptureDisplay& display : displays) {
        if (display.displayID == id)
            return display;
    }
    throw TrelvackError(missing);
}

// Null when Qt lists no screen with that number.
QScreen* qtScreen(quint32 id)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (displayID(*screen) == id)
            return screen;
    }
    return nullptr;
}

// A capture worth keeping: a file with data that reads as what it should be.
bool usable(const QString& file, bool movie)
{
    // The cheap tests come first, so a missing or empty file is never opened for reading.
    const QFileInfo info(file);
    return info.isFile() && info.size() > 0 && CaptureEngine::readable(file, movie);
}

} // namespace

void Studio::useCapture(CaptureSystem system)
{
    // A system that brings no permission check of its own asks the permission guide. The closure
    // keeps a plain pointer, so the guide owned by m_access must live as long as the engine may
    // ask.
    if (!system.authorized) {
        PermissionGuide* guide = m_access.get();
        system.authorized = [guide](MacPermission permission) { return guide->permits(permission); };
    }
    m_engine->setSystem(std::move(system));
}

// The refusals all come before the state changes, so a refused request starts no flow. Once the
// state is preparing, the idle test turns away a second request until this one ends.
void Studio::capture(bool movie)
{
    if (!m_tools.count(Page::capture))
        return;
    if (m_remoteCopyInProgress || m_choosingTools)
        return;
    if (!m_state.isIdle())
        return;
    if (m_takingNotes)
        return;
    if (m_voice->phase() != Dictation::Phase::idle)
        return;
    if (m_previewing || m_settings || m_notes || m_editing)
        return;
    if (m_voice->showSettings())
        return;
    const std::optional<DisplayScreen> screen = display();
    if (!screen)
        return;
    if (m_access->requesting())
        return;
    if (!m_access->check(setup(movie ? SetupGoal::recording : SetupGoal::screenshot)))
        return;

    if (m_access->visible())
        m_access->done();
    // The controls stay not ready until countdownStep() is reached.
    setControlsReady(false);
    setMicMuted(false);
    setState(State::preparing());
    setPreview(std::nullopt);
    // The task holds its own cancellation, so replacing it here cancels nothing.
    auto flow = std::make_shared<CancelSource>();
    m_countdown = flow;
    // The task is not awaited: it runs on by itself and shows its outcome through the state, the
    // library and the window. It gets the screen by value because the local one ends with this
    // call.
    captureTask(movie, *screen, flow);
}

QCoro::Task<> Studio::captureTask(bool movie, DisplayScreen screen, std::shared_ptr<CancelSource> flow)
{
    // Two cancellations are kept apart. alive covers all of the Studio's work and is tested first
    // after each co_await; once it is cancelled the task leaves without changing state. token
    // covers this one flow, and cancelling it brings the state back to idle and the window back.
    const CancelToken alive = m_work.token();
    const CancelToken token = flow->token();
    const SetupGoal goal = movie ? SetupGoal::recording : SetupGoal::screenshot;
    // Failures are only noted in the handlers and dealt with below, after one more test of alive.
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        if (m_viewfinder->pending())
            co_await m_viewfinder->settle();
        if (alive.cancelled())
            co_return;
        co_await m_engine->refresh();
        if (alive.cancelled())
            co_return;
        // Looked up after the refresh, so a display that has disappeared since the request ends as
        // a failure with kScreenUnavailable.
        const CaptureDisplay target = listed(m_engine->displays(), m_displayID, kScreenUnavailable);

        call(hideWindow);
        const bool hidden = co_await m_clock.sleep(kAfterHiding, token);
        if (alive.cancelled())
            co_return;
        // sleep() giving false means the flow was cancelled during the wait.
        if (!hidden)
            throw CaptureCancelled();

        std::optional<QRectF> area;
        if (m_region) {
            RegionPicker picker;
            area = co_await picker.select(qtScreen(screen.displayID), token);
            if (alive.cancelled())
                co_return;
            // No region chosen is a quiet way out: nothing is reported, and no output path has
            // been set that would need clearing.
            if (!area) {
                setState(State::idle());
                call(showWindow);
                co_return;
            }
            const bool waited = co_await m_clock.sleep(kAfterChoosing, token);
            if (alive.cancelled())
                co_return;
            if (!waited)
                throw CaptureCancelled();
        }

        ensureFolder(m_library.files(), kOwnerOnlyFolder);
        const QString name = json::uuidUpper(QUuid::createUuid());
        // Set before the engine writes, so failed() can find a partial file when the capture
        // throws.
        m_output = m_library.files() + QLatin1Char('/') + name + (movie ? QStringLiteral(".mp4") : QStringLiteral(".png"));
        // A copy, because complete() takes its file by reference and resets m_output before it
        // returns.
        const QString output = *m_output;

        if (!movie) {
            co_await m_engine->screenshot(target, area, output);
            if (alive.cancelled())
                co_return;
            complete(output, false);
            co_return;
        }

        // A second file is made only when the camera is on and the presenter is to be separate.
        // Otherwise the path is cleared, so that complete() does not file an old one with the
        // clip.
        if (m_camera && m_separatePresenter)
            m_presenterOutput = m_library.files() + QLatin1Char('/') + json::uuidUpper(QUuid::createUuid()) +
                                QStringLiteral(".mov");
        else
            m_presenterOutput.reset();
        // Named, not a temporary of the awaited call (GCC 12 destroys a
        // closure temporary there twice).
        const std::function<QCoro::Task<>()> countdown = [this, token]() { return countdownStep(token); };
        // The countdown is handed over as a step for the engine to run, and it holds this flow's
        // token, so stop() can end the count. The start time and the recording state are set only
        // after this call succeeds.
        co_await m_engine->start(target, area, m_camera, m_mic, m_sound, output, m_presenterOutput, m_isolation,
                                 m_cameraShape, countdown, token);
        if (alive.cancelled())
            co_return;
        setStarted(m_clock.wallNow());
        setState(State::recording());
    } catch (const CaptureCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.cancelled())
        co_return;
    // A cancellation is no failure: the paths are forgotten and the window returns, with no report
    // and no clip.
    if (cancelled) {
        m_presenterOutput.reset();
        m_output.reset();
        setState(State::idle());
        call(showWindow);
    } else if (failure) {
        failed(failure, goal);
    }
}

// The engine's beforeRecording step: three, two, one, each shown until its
// deadline counted from the first tick, so a late wake-up never stretches it.
QCoro::Task<> Studio::countdownStep(CancelToken flow)
{
    const CancelToken alive = m_work.token();
    if (alive.cancelled())
        throw CaptureCancelled();
    // The controls become ready even when no countdown is wanted; without a delay the state simply
    // stays preparing.
    setControlsReady(true);
    if (!m_delay)
        co_return;
    RecordingCountdown countdown(m_countdownSound, m_engine->system().speaker);
    const auto stopSound = [&countdown] {
        if (countdown.player)
            countdown.player->stop();
    };
    if (flow.cancelled())
        throw CaptureCancelled();
    const Duration start = m_clock.continuousNow();
    if (countdown.player)
        countdown.player->play();
    for (int n = 3; n >= 1; --n) {
        if (flow.cancelled()) {
            stopSound();
            throw CaptureCancelled();
        }
        setState(State::countdown(n));
        // Deadlines are counted from start: 3 ends at one second, 2 at two, 1 at three. If the
        // first wake-up is 0.2 s late, the next sleep lasts only 0.8 s.
        const Duration deadline = start + std::chrono::seconds(4 - n);
        const bool slept = co_await m_clock.sleep(deadline - m_clock.continuousNow(), flow);
        // Throws in both cases, since a normal return is how a finished countdown tells the engine
        // to go on.
        if (alive.cancelled() || !slept) {
            stopSound();
            throw CaptureCancelled();
        }
    }
    stopSound();
    if (flow.cancelled())
        throw CaptureCancelled();
    // Back to preparing until captureTask() sets recording; in between, stop() does nothing.
    setState(State::preparing());
}

// Means two things. During the countdown it only cancels the flow, and captureTask() then restores
// the idle state and the window. During a recording it starts the saving; a second call finds the
// state saving and is ignored.
void Studio::stop()
{
    if (m_state.kind() == State::Kind::countdown) {
        if (m_countdown)
            m_countdown->cancel();
        return;
    }
    if (m_state.kind() != State::Kind::recording || !m_output)
        return;
    setState(State::saving());
    // Passed by value, as complete() resets m_output while the task still runs.
    stopTask(*m_output);
}

QCoro::Task<> Studio::stopTask(QString output)
{
    const CancelToken alive = m_work.token();
    std::exception_ptr failure;
    try {
        co_await m_engine->stop();
    } catch (...) {
        // Kept for later, so that the memory is released whether or not stopping succeeded.
        failure = std::current_exception();
    }
    // The encoder, its threads and the frame buffers are gone.
    memory::releaseFreed();
    if (alive.cancelled())
        co_return;
    if (failure) {
        failed(failure, SetupGoal::recording);
        co_return;
    }
    const std::optional<QString> audio = m_engine->audioIssue();
    const std::optional<QString> presenter = m_engine->presenterIssue();
    // When the file proves unusable, failed() has already reported it and the issues noted above
    // are dropped. Otherwise they are shown after the clip is filed, one to a line.
    if (!complete(output, true))
        co_return;
    QStringList issues;
    if (audio)
        issues << *audio;
    if (presenter)
        issues << *presenter;
    if (!issues.isEmpty())
        m_library.setIssue(issues.join(QLatin1Char('\n')));
}

// Files a finished capture and returns to idle, or gives false after handing over to failed(). In
// that case m_output still names the file just removed, so failed() finds nothing usable there but
// can still keep a presenter take.
bool Studio::complete(const QString& file, bool movie)
{
    if (!usable(file, movie)) {
        // Never left in Captures: an empty or unreadable file is no capture.
        QFile::remove(file);
        failed(std::make_exception_ptr(TrelvackError(
                   movie ? QStringLiteral("The recording was empty or unreadable, so it was removed.")
                         : QStringLiteral("The screenshot was empty or unreadable, so it was removed."))),
               movie ? SetupGoal::recording : SetupGoal::screenshot);
        return false;
    }
    const QString name = title(movie ? QStringLiteral("Recording") : QStringLiteral("Screenshot"), m_clock.wallNow());
    // True only with the library tool on, no separate presenter take and, for a movie, no audio
    // issue. A screenshot ignores the audio issue.
    const bool automatic = m_tools.count(Page::library) && !m_presenterOutput && !(movie && m_engine->audioIssue());
    m_library.add(file, name, automatic, m_presenterOutput);
    m_presenterOutput.reset();
    m_output.reset();
    if (m_tools.count(Page::library)) {
        setPage(Page::library);
    } else {
        setPage(Page::capture);
        m_library.show(QStringLiteral("Saved to Captures"));
    }
    // Idle comes after the filing and the clearing of the paths, so a new capture cannot start
    // while they are still in use.
    setState(State::idle());
    call(showWindow);
    return true;
}

// Saves what it can before reporting. A usable main file is filed as interrupted, together with
// the presenter take. Otherwise the main file is removed and an existing presenter take becomes a
// clip of its own: an empty .mp4 beside a .mov leaves only the .mov.
void Studio::failed(std::exception_ptr error, SetupGoal goal)
{
    if (m_output && usable(*m_output, goal == SetupGoal::recording)) {
        m_library.add(*m_output, Library::kInterruptedTitle, false, m_presenterOutput);
    } else {
        if (m_output)
            QFile::remove(*m_output);
        if (m_presenterOutput && QFileInfo(*m_presenterOutput).isFile())
            m_library.add(*m_presenterOutput, QStringLiteral("Interrupted presenter take"), false, std::nullopt);
    }
    m_presenterOutput.reset();
    m_output.reset();
    setState(State::idle());
    call(showWindow);
    report(error, goal);
}

void Studio::recoverCaptures()
{
    // A damaged index names nothing: every capture would look unknown.
    if (!m_library.canWrite())
        return;
    // Files the library already lists are passed to the survey as known, so that they are not
    // taken for leftovers.
    std::set<QString> known;
    for (const Clip& clip : m_library.clips())
        known.insert(clip.filename);
    CaptureRecovery found = CaptureRecovery::survey(
        m_library.files(), [&known](const QString& name) { return known.count(name) > 0; });
    if (!found.empty())
        recoveryTask(std::move(found));
}

// Takes the findings by value, so they live in the coroutine across the wait and can still be
// asked for each movie's time. A recovered clip is therefore dated by takenAt() and not by the
// moment of recovery.
QCoro::Task<> Studio::recoveryTask(CaptureRecovery found)
{
    const CancelToken alive = m_work.token();
    const QStringList recovered = co_await found.finish(alive);
    if (alive.cancelled())
        co_return;
    for (const QString& movie : recovered)
        m_library.add(movie, Library::kInterruptedTitle, false, std::nullopt, found.takenAt(movie));
}

void Studio::snapshot()
{
    if (m_previewing || !m_state.isIdle() || m_takingNotes)
        return;
    // Works as a switch: with a still showing, the call clears it and takes no new one. This comes
    // before the permission check, so clearing needs no permission.
    if (m_preview) {
        setPreview(std::nullopt);
        return;
    }
    if (!m_access->check(setup(SetupGoal::screenshot)))
        return;
    if (m_access->visible())
        m_access->done();
    set(m_previewing, true);
    // The display number is passed along so the task remembers which display was asked for.
    previewTask(m_displayID);
}

// The still of the Capture page is taken in memory: it is never filed, so no
// file of the screen's content is written for it.
QCoro::Task<> Studio::previewTask(quint32 displayID)
{
    const CancelToken alive = m_work.token();
    std::exception_ptr failure;
    std::optional<QImage> image;
    try {
        co_await m_engine->refresh();
        if (alive.cancelled())
            co_return;
        const CaptureDisplay chosen = listed(m_engine->displays(), displayID, kCheckDisplay);
        image = co_await m_engine->picture(chosen, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.cancelled())
        co_return;
    // The still is shown only if its display is still the chosen one and no capture has begun.
    // Asked for display 1 with display 2 chosen meanwhile, it is dropped without a report.
    // m_previewing is cleared after either outcome, which lets snapshot() and capture() proceed
    // again.
    if (failure)
        report(failure, SetupGoal::screenshot);
    else if (m_displayID == displayID && m_state.isIdle())
        setPreview(image);
    set(m_previewing, false);
}

} // namespace molvik
