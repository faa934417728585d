/*
 * Turns capture requests into a checked CaptureSource and runs at most one recording at a time.
 * Movies and stills both pass through source(), which compares the request with the displays
 * present at that moment. A recording goes through start(): camera, microphone, countdown, then
 * the stream. It ends in stop(), in windUp() when the stream reports an error, or in abandon()
 * when the start fails; these finish the session before they drop m_recording. Other code can run
 * during each co_await, so the recording coroutines test a token of m_work before they touch
 * members again.
 */
#include "capture/CaptureEngine.h"

#include "capture/CameraBubble.h"
#include "capture/CaptureArea.h"
#include "capture/CaptureProblem.h"
#include "capture/MovieStream.h"
#include "capture/MovieWriter.h"
#include "platform/AudioInput.h"
#include "platform/CameraSource.h"
#include "platform/Clock.h"
#include "platform/SystemSound.h"

#include <QBuffer>
#include <QImageReader>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace molvik {

CaptureEngine::CaptureEngine(Clock& clock, QObject* parent) : Observable(parent), m_clock(clock) {}

CaptureEngine::~CaptureEngine() = default;

// A stream factory that comes with the system wins; the movie stream is filled in only when there
// is a screen to read. With neither, makeStream stays empty and start() fails with kNoDisplays.
void CaptureEngine::setSystem(CaptureSystem system)
{
    m_system = std::move(system);
    if (!m_system.makeStream && m_system.screen)
        m_system.makeStream = MovieStream::factory(*m_system.screen, m_system.sound);
}

QCoro::Task<> CaptureEngine::refresh()
{
    std::vector<CaptureDisplay> displays;
    if (m_system.screen)
        displays = m_system.screen->displays();
    // The main display first, the others by ascending number.
    std::stable_sort(displays.begin(), displays.end(), [](const CaptureDisplay& a, const CaptureDisplay& b) {
        // Key 0 puts the main display in front: numbers 3, 5 and a primary 7 come out as 7, 3, 5.
        const quint32 ka = a.primary ? 0 : a.displayID;
        const quint32 kb = b.primary ? 0 : b.displayID;
        return ka < kb;
    });
    // An unchanged list causes no mutation. An empty list is stored too, before the throw below,
    // so displays() doesn't keep displays that are gone.
    if (displays != m_displays)
        mutate([&] { m_displays = std::move(displays); });
    if (m_displays.empty())
        throw CaptureProblem(CaptureProblem::kNoDisplays);
    // Nothing is awaited here, so this statement is what makes the function a coroutine.
    co_return;
}

// The display passed in may be an old copy. It only identifies the display, and the geometry and
// scale come from the entry just read. A display with the same number but another size is refused,
// because a region chosen on the old size could now cover something else.
CaptureSource CaptureEngine::source(const CaptureDisplay& display, std::optional<QRectF> region, bool movie) const
{
    std::vector<CaptureDisplay> current;
    if (m_system.screen)
        current = m_system.screen->displays();
    const auto found = std::find_if(current.begin(), current.end(), [&](const CaptureDisplay& d) {
        return d.displayID == display.displayID && d.size() == display.size();
    });
    if (found == current.end())
        throw CaptureProblem(CaptureProblem::kDisplayChanged);
    const CaptureDisplay& now = *found;
    const QRectF whole(QPointF(0, 0), now.size());
    // normalized() accepts a rectangle with negative width or height, and the intersection cuts
    // off what lies beyond the display. A region wholly outside becomes empty and throws below.
    const QRectF rect = region ? whole.intersected(region->normalized()) : whole;
    if (rect.isEmpty() || !std::isfinite(rect.width()) || !std::isfinite(rect.height()))
        throw CaptureProblem(CaptureProblem::kAreaOutside);
    const double scale = std::max(1.0, now.scale);
    CaptureSource source;
    source.display = now;
    source.size = CaptureArea{rect}.pixelSize(scale, movie);
    const QRectF scaled(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale);
    // toAlignedRect() grows fractional edges outward to whole pixels. The result then moves from
    // the display's own origin to its place on the desktop and is clipped to the display.
    source.pixels = scaled.toAlignedRect().translated(now.pixels.topLeft()).intersected(now.pixels);
    // A side that is only rounded to even is cut, not scaled, so pixels stay sharp.
    const QSize extra = source.pixels.size() - source.size;
    // Example: a movie region 101 × 50 at scale 1 covers 101 × 50 pixels but has size 100 × 50.
    // The extra is 1 × 0, so one column is dropped. A larger difference, as from the movie size
    // caps, leaves the pixels whole for scaling.
    if (extra.width() >= 0 && extra.width() <= 1 && extra.height() >= 0 && extra.height() <= 1)
        source.pixels.setSize(source.size);
    source.pointer = movie;
    return source;
}

// Errors found before the session exists are thrown directly. From then on they are kept in
// failure, which skips the remaining stages and ends in abandon(), because C++ allows no co_await
// inside a catch handler.
QCoro::Task<> CaptureEngine::start(CaptureDisplay display, std::optional<QRectF> region, bool camera,
                                   bool microphone, bool systemAudio, QString output,
                                   std::optional<QString> presenterOutput, bool isolateVoice,
                                   CameraShape cameraShape, std::function<QCoro::Task<>()> beforeRecording,
                                   CancelToken token)
{
    // m_recording is set before the first co_await and cleared only after the session has
    // finished, so a second start is refused during the countdown and the wind-up as well.
    if (m_recording)
        throw CaptureProblem(CaptureProblem::kInProgress);
    m_audioIssue.reset();
    m_presenterIssue.reset();
    if (presenterOutput) {
        const QFileInfo presenter(*presenterOutput);
        // The presenter movie needs the camera, an absolute path, a mov suffix in any case, and a
        // new file that is not the screen recording's own.
        const bool usable = camera && presenterOutput->startsWith(QLatin1Char('/')) &&
                            presenter.suffix().toLower() == QLatin1String("mov") && !presenter.exists() &&
                            QFileInfo(output).absoluteFilePath() != presenter.absoluteFilePath();
        if (!usable)
            throw CaptureProblem(CaptureProblem::kPresenterFile);
    }
    if (QFileInfo::exists(output))
        throw CaptureProblem(CaptureProblem::kFileExists);

    m_recording = std::make_unique<RecordingSession>(m_clock, m_system.makeStream);
    RecordingSession* session = m_recording.get();
    session->isolateVoice = isolateVoice && microphone;
    session->microphone = m_system.microphone;
    session->isolation = m_system.isolation;
    // The hook runs before the camera or microphone opens, so what it sets on the session is in
    // place for both.
    if (prepareSession)
        prepareSession(*session);
    const CancelToken alive = m_work.token();
    std::exception_ptr failure;
    std::optional<QRectF> bubbleBounds;
    QRectF bubbleTarget;
    try {
        const auto allowed = [this](MacPermission permission) {
            return !m_system.authorized || m_system.authorized(permission);
        };
        if (microphone) {
            // Thrown as the bare MacPermission value, not as a CaptureProblem, so a caller must
            // catch that type to learn which permission is lacking.
            if (!allowed(MacPermission::microphone))
                throw MacPermission::microphone;
            if (!m_system.microphone || !m_system.microphone->defaultInput())
                throw CaptureProblem(CaptureProblem::kNoMicrophone);
        }
        if (camera) {
            std::vector<CaptureDisplay> current;
            if (m_system.screen)
                current = m_system.screen->displays();
            // Matches the number only; source() repeats the check with the size after the
            // countdown.
            const auto screen = std::find_if(current.begin(), current.end(),
                                             [&](const CaptureDisplay& d) { return d.displayID == display.displayID; });
            if (screen == current.end())
                throw CaptureProblem(CaptureProblem::kDisplayDisconnected);
            const QRectF whole(QPointF(0, 0), screen->size());
            const QRectF area = region ? whole.intersected(region->normalized()) : whole;
            if (area.isEmpty())
                throw CaptureProblem(CaptureProblem::kAreaOutside);
            // The shorter side counts, in points and after clipping: a 400 × 90 area is refused.
            if (std::min(area.width(), area.height()) < 96)
                throw CaptureProblem(CaptureProblem::kCameraArea);
            if (!allowed(MacPermission::camera))
                throw MacPermission::camera;
            const std::optional<QRectF> spot = m_system.cameraSpot ? m_system.cameraSpot(*screen) : std::nullopt;
            if (!spot)
                throw CaptureProblem(CaptureProblem::kCameraDisplay);
            if (!m_system.camera)
                throw CaptureProblem(CameraUnavailable::kMissing);
            if (presenterOutput && !m_system.presenter)
                throw CaptureProblem(CaptureProblem::kCameraUnavailable);
            // From the display's own points to the desktop's.
            const double scale = screen->scale > 0 ? screen->scale : 1.0;
            // Example: a display whose pixels start at x 2880 with scale 2 adds 1440, so an area
            // at x 100 lands at 1540.
            bubbleBounds = area.translated(QPointF(screen->pixels.topLeft()) / scale);
            bubbleTarget = *spot;
        }
        if (!m_system.makeStream)
            throw CaptureProblem(CaptureProblem::kNoDisplays);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && bubbleBounds) {
        try {
            CameraBubble::PresenterMaker presenter;
            if (presenterOutput) {
                auto attach = m_system.presenter;
                const QString file = *presenterOutput;
                // Holds its own copies of the function and the path, so it doesn't depend on
                // m_system staying unchanged.
                presenter = [attach, file](CameraSession& camera) { return attach(camera, file); };
            }
            // The bubble may call this later, so the token is tested before the engine is touched.
            // An unchanged mirror is not set again.
            const CameraBubble::DidMove moved = [this, alive](CameraMirror* mirror) {
                if (!alive.cancelled() && mirror != m_cameraMirror)
                    set(m_cameraMirror, mirror);
            };
            co_await session->showCamera(*m_system.camera, *bubbleBounds, bubbleTarget, cameraShape, presenter,
                                         moved);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.cancelled())
            co_return;
    }
    // The countdown covers the microphone's wake-up.
    if (!failure && microphone) {
        try {
            co_await session->openMicrophone(output);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.cancelled())
            co_return;
    }
    // The countdown starts only when the camera and microphone stages succeeded.
    if (!failure) {
        try {
            if (beforeRecording)
                co_await beforeRecording();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (alive.cancelled())
        co_return;
    if (!failure) {
        try {
            if (token.cancelled())
                throw CaptureCancelled();
            // Built after the countdown, so a display that changed or vanished meanwhile is caught
            // here.
            CaptureSource captured = source(display, region, true);
            captured.framesPerSecond = 30;
            captured.systemAudio = systemAudio;
            // The bubble stays in the picture unless it is recorded apart.
            if (CameraBubble* bubble = session->camera(); bubble && !presenterOutput)
                captured.keptWindow = quint64(bubble->panel()->winId());
            if (token.cancelled())
                throw CaptureCancelled();
            // The handler can outlive its recording. The pointer is compared with the current
            // session, so a late error from an earlier one is ignored.
            const std::function<void(std::exception_ptr)> handler = [this, session, alive](std::exception_ptr error) {
                if (alive.cancelled() || m_recording.get() != session)
                    return;
                // Wound up on the next turn, so the session's report never waits for it.
                m_windUp = m_clock.schedule(Duration::zero(), [this, session, error] { windUp(session, error); });
            };
            co_await session->start(captured, output, microphone, handler, token);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (alive.cancelled())
        co_return;
    if (failure) {
        // abandon() rethrows the failure, so start() returns normally only when the session
        // started or alive was cancelled.
        co_await abandon(failure);
    }
}

// Winds up a session that failed before it was live, then passes the error on.
QCoro::Task<> CaptureEngine::abandon(std::exception_ptr error)
{
    // An error from finish() is swallowed so that the caller gets the one that stopped the start.
    // The session is dropped before the rethrow, which leaves the engine ready for another start.
    const CancelToken alive = m_work.token();
    if (m_recording) {
        try {
            co_await m_recording->finish();
        } catch (...) {
        }
    }
    if (alive.cancelled())
        co_return;
    m_recording.reset();
    std::rethrow_exception(error);
}

// Runs on a later turn, when stop() may already have dropped the session, and finish() gives it
// another chance to. The pointer is therefore compared both before and after the wait. onFailure
// comes last, with m_recording already empty, so it may start a new recording.
QCoro::Task<> CaptureEngine::windUp(RecordingSession* session, std::exception_ptr error)
{
    const CancelToken alive = m_work.token();
    if (m_recording.get() != session)
        co_return;
    try {
        co_await session->finish();
    } catch (...) {
    }
    if (alive.cancelled() || m_recording.get() != session)
        co_return;
    m_recording.reset();
    if (onFailure)
        onFailure(error);
}

QCoro::Task<> CaptureEngine::stop()
{
    // A session still in preparation is not live and can't be stopped here; the token given to
    // start() serves that phase.
    if (!m_recording || !m_recording->live())
        throw CaptureProblem(CaptureProblem::kNothingToStop);
    const CancelToken alive = m_work.token();
    RecordingSession* session = m_recording.get();
    std::exception_ptr failure;
    try {
        co_await session->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.cancelled())
        co_return;
    // Both issues are read before the reset, which destroys the session. They are set even when
    // finish() failed, and that error is passed on only after the session is gone.
    m_audioIssue = session->audioIssue();
    if (session->presenterIssue())
        m_presenterIssue = kPresenterPrefix + *session->presenterIssue();
    else
        m_presenterIssue.reset();
    m_recording.reset();
    if (failure)
        std::rethrow_exception(failure);
}

// Does nothing without a recording or its bubble, as do the two methods below. The shape isn't
// kept for a later recording; start() takes its own.
void CaptureEngine::setCameraShape(CameraShape shape)
{
    if (CameraBubble* bubble = m_recording ? m_recording->camera() : nullptr)
        bubble->view()->setShape(shape);
}

void CaptureEngine::positionCamera(const QRectF& target)
{
    if (CameraBubble* bubble = m_recording ? m_recording->camera() : nullptr)
        bubble->position(target);
}

void CaptureEngine::resetCameraPosition()
{
    if (CameraBubble* bubble = m_recording ? m_recording->camera() : nullptr)
        bubble->resetPosition();
}

void CaptureEngine::writePNG(const QImage& image, const QString& output)
{
    // Encoded in memory first, so a failed encoding leaves no file behind.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly))
        throw CaptureProblem(CaptureProblem::kNoPNG);
    if (!image.save(&buffer, "PNG"))
        throw CaptureProblem(CaptureProblem::kPNGEncoding);
    // O_EXCL makes the existence check and the creation one step: an existing file gives an error
    // and is never overwritten.
    const int fd = ::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(std::string("Couldn’t save the screenshot: ") + std::strerror(errno) + ".");
    qsizetype done = 0;
    // write() may take only part of the data. If it takes 4096 of 10000 bytes, the next round
    // continues at 4096 with 5904 left. An interrupted call is repeated from the same place.
    while (done < encoded.size()) {
        const ssize_t n = ::write(fd, encoded.constData() + done, size_t(encoded.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved at once, because close() and unlink() can change errno. The partial file is
            // removed, so a later try with the same name isn't refused.
            const int error = errno;
            ::close(fd);
            ::unlink(QFile::encodeName(output).constData());
            throw std::runtime_error(std::string("Couldn’t save the screenshot: ") + std::strerror(error) + ".");
        }
        done += n;
    }
    ::close(fd);
}

namespace {

// Carries either the image or the error out of the worker thread. Left to itself, QtConcurrent
// would replace an exception that isn't a QException with QUnhandledException, and the
// CaptureProblem would be lost.
struct Still {
    QImage image;
    std::exception_ptr error;
};

// The area at the size the source asks for.
QImage readStill(ScreenSource& screen, const CaptureSource& captured)
{
    QImage image = screen.still(captured.pixels);
    // Scales only when the sizes differ, so a matching still keeps its exact pixels.
    if (image.size() != captured.size)
        image = image.scaled(captured.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

// The request is checked on the calling thread, before any work is queued. The worker gets copies
// and the screen pointer but not the engine, so the screen must stay alive until it is done.
QCoro::Task<QImage> CaptureEngine::picture(CaptureDisplay display, std::optional<QRectF> region)
{
    const CaptureSource captured = source(display, region, false);
    ScreenSource* screen = m_system.screen;
    QFuture<Still> work = QtConcurrent::run([screen, captured]() -> Still {
        try {
            return {readStill(*screen, captured), nullptr};
        } catch (...) {
            return {QImage(), std::current_exception()};
        }
    });
    const Still still = co_await work;
    if (still.error)
        std::rethrow_exception(still.error);
    co_return still.image;
}

QCoro::Task<> CaptureEngine::screenshot(CaptureDisplay display, std::optional<QRectF> region, QString output)
{
    const CaptureSource captured = source(display, region, false);
    ScreenSource* screen = m_system.screen;
    // Read and encoded away from the main thread.
    QFuture<CaptureOutcome> work = QtConcurrent::run([screen, captured, output]() -> CaptureOutcome {
        try {
            // writePNG() is static, so the worker needs no engine here either. Reading and saving
            // errors travel back alike in the outcome.
            writePNG(readStill(*screen, captured), output);
            return {};
        } catch (...) {
            return {std::current_exception()};
        }
    });
    const CaptureOutcome outcome = co_await work;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

bool CaptureEngine::hidesOwnWindows() const
{
    // Without a screen nothing can show these windows, so the answer is true.
    return !m_system.screen || m_system.screen->hidesOwnWindows();
}

bool CaptureEngine::readable(const QString& file, bool movie)
{
    if (movie)
        return movieHasPictures(file);
    QImageReader reader(file);
    // A format that can't tell its size returns an invalid QSize, which counts as empty, so such a
    // file is reported as unreadable.
    return reader.canRead() && !reader.size().isEmpty();
}

} // namespace molvik
