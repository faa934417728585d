#include "capture/RecordingSession.h"

#include "capture/CaptureProblem.h"

#include <QFileInfo>

namespace molvik {

RecordingSession::RecordingSession(Clock& clock, RecordingStreamFactory makeStream)
    : m_clock(clock),
      m_makeStream(std::move(makeStream)),
      m_started(clock),
      m_finished(clock),
      m_self(std::make_shared<RecordingSession*>(this))
{
}

RecordingSession::~RecordingSession() = default;

QString RecordingSession::narrationLost(const QString& raw)
{
    QString text = QStringLiteral("Saved the screen recording locally without narration. ");
    if (QFileInfo::exists(raw))
        text += QStringLiteral("The microphone file is beside it in the file manager as ") + QFileInfo(raw).fileName() +
                QStringLiteral(".");
    else
        text += QStringLiteral("The microphone track was unavailable.");
    return text;
}

RecordingStream::Events RecordingSession::events()
{
    // The stream reports on the main thread and never after it is gone; the
    // session owns it, so the session is alive when an event begins. A
    // signal resolved here may finish the session, and its owner may then
    // drop it: nothing is touched after that without looking first.
    std::weak_ptr<RecordingSession*> weak = m_self;
    RecordingStream::Events events;
    events.didStartRecording = [this] {
        m_movieStarted = true;
        m_started.resolve();
    };
    events.didFinishRecording = [this, weak] {
        interrupt(std::make_exception_ptr(CaptureProblem(CaptureProblem::kEndedOutside)));
        if (!weak.expired())
            m_finished.resolve();
    };
    events.didFail = [this, weak](std::exception_ptr error) {
        interrupt(error);
        if (!weak.expired())
            m_finished.resolve(error);
    };
    events.didStopWithError = [this](std::exception_ptr error) {
        m_streamStopped = true;
        interrupt(error);
    };
    events.firstFrame = [this](Duration at) {
        if (m_firstFrame)
            return;
        m_firstFrame = at;
        if (presenter)
            presenter->screenFrame(at);
        if (narration)
            narration->screenFrame(at);
        if (onFirstFrame)
            onFirstFrame(at);
    };
    return events;
}

QCoro::Task<> RecordingSession::openMicrophone(QString destination)
{
    if (narration || !microphone)
        co_return;
    narration = std::make_unique<NarrationTake>(destination, *microphone, m_clock);
    co_await narration->start();
}

QCoro::Task<> RecordingSession::start(CaptureSource source, QString destination, bool microphone,
                                      std::function<void(std::exception_ptr)> onInterruption, CancelToken token)
{
    if (m_interrupted)
        std::rethrow_exception(m_interrupted);
    m_destination = destination;
    m_stream = m_makeStream(source, destination, events());
    if (microphone)
        m_wantsNarration = true;
    // The microphone runs before the screen, so it hears the first frame.
    if (microphone && !narration)
        co_await openMicrophone(destination);
    if (token.cancelled())
        throw CaptureCancelled();
    co_await m_stream->startCapture();
    m_streamStarted = true;
    co_await m_started.wait(kStartLimit, CaptureProblem::kRecorderDidNotStart);
    if (m_interrupted)
        std::rethrow_exception(m_interrupted);
    if (token.cancelled())
        throw CaptureCancelled();
    m_onInterruption = std::move(onInterruption);
}

void RecordingSession::interrupt(std::exception_ptr error)
{
    if (m_closing || m_interrupted)
        return;
    m_interrupted = error;
    // Taken first: a start still waiting resumes inside resolve() and may end
    // the session. A live session has no start waiting.
    auto handler = std::exchange(m_onInterruption, {});
    std::weak_ptr<RecordingSession*> weak = m_self;
    m_started.resolve(error);
    if (handler && !weak.expired())
        handler(error);
}

void RecordingSession::dropPresenter()
{
    if (!presenter)
        return;
    presenter->cancel();
    presenter.reset();
}

Duration RecordingSession::finishLimit() const
{
    Duration limit = m_interrupted ? kFinishLimitAfterInterruption : kFinishLimit;
    // After capture the movie is rewritten with its index first, which takes
    // longer the longer the take.
    if (m_destination)
        limit += std::chrono::seconds(QFileInfo(*m_destination).size() / kRewrittenPerSecond);
    return limit;
}

namespace {

// Owns the bubble until it is closed.
QCoro::Task<> closeBubble(std::unique_ptr<CameraBubble> bubble)
{
    if (bubble)
        co_await bubble->close();
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureProblem& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return CameraBubble::kDisconnected;
}

} // namespace

QCoro::Task<> RecordingSession::showCamera(CameraSource& source, QRectF bounds, QRectF target, CameraShape shape,
                                           CameraBubble::PresenterMaker presenter, CameraBubble::DidMove didMove)
{
    std::weak_ptr<RecordingSession*> weak = m_self;
    std::unique_ptr<CameraBubble> bubble =
        co_await CameraBubble::make(source, bounds, target, std::move(presenter), std::move(didMove));
    if (weak.expired())
        co_return;
    m_camera = std::move(bubble);
    // The bubble's camera feeds it; the session times and finishes it.
    if (m_camera->presenter())
        this->presenter = m_camera->presenter();
    m_camera->view()->setShape(shape);
    CameraBubble* shown = m_camera.get();
    std::function<void(std::exception_ptr)> failed = [weak](std::exception_ptr error) {
        if (auto self = weak.lock())
            (*self)->cameraFailed(error);
    };
    co_await shown->show(failed);
}

void RecordingSession::cameraFailed(std::exception_ptr error)
{
    if (m_closing || !m_camera)
        return;
    if (!m_camera->presenter()) {
        interrupt(error);
        return;
    }
    // The movie goes on without the presenter movie.
    m_presenterIssue = describe(error);
    dropPresenter();
    QCoro::Task<> closing = closeBubble(std::move(m_camera));
}

QCoro::Task<> RecordingSession::finish()
{
    // Only a take that ran until it was asked to stop has a presenter movie
    // worth finishing; an interrupted one ended at no moment the screen
    // movie can be matched to.
    const bool wasLive = live();
    m_closing = true;
    m_onInterruption = {};
    // Closed beside the stream's stop; awaited once the stream is stopped.
    QCoro::Task<> closing = closeBubble(std::move(m_camera));
    // The take is kept only for a movie that really began; one whose
    // recorder never started leaves no narration file behind.
    std::unique_ptr<NarrationTake> take = std::move(narration);
    std::optional<NarrationTake::Outcome> spoken;
    if (take)
        spoken = take->end(m_streamStarted && m_movieStarted);

    std::exception_ptr stopError;
    if (m_streamStarted && !m_streamStopped && m_stream) {
        try {
            co_await m_stream->stopCapture();
        } catch (...) {
            stopError = std::current_exception();
        }
    }
    // No camera frame after the screen's last counts.
    if (presenter)
        presenter->freeze();
    co_await std::move(closing);
    if (!m_streamStarted) {
        dropPresenter();
        m_stream.reset();
        co_return;
    }
    std::exception_ptr waitError;
    try {
        co_await m_finished.wait(finishLimit(), CaptureProblem::kRecorderDidNotFinish);
    } catch (...) {
        waitError = std::current_exception();
    }
    if (waitError) {
        dropPresenter();
        m_stream.reset();
        std::rethrow_exception(stopError ? stopError : waitError);
    }

    // The movie is saved; neither the presenter movie nor the narration can
    // cost it. The presenter movie matches the screen movie before the
    // narration is mixed in (the mix copies the video unchanged).
    if (presenter && wasLive && m_destination) {
        try {
            co_await presenter->finish(*m_destination);
        } catch (const std::exception& error) {
            m_presenterIssue = QString::fromStdString(error.what());
        } catch (...) {
            m_presenterIssue = PresenterWriter::kNotSaved;
        }
    }
    dropPresenter();

    // The movie is saved; the narration cannot cost it.
    if (m_destination && (take || afterSave || m_wantsNarration)) {
        const QString raw = NarrationTake::rawFor(*m_destination);
        if (take) {
            if (spoken && spoken->result) {
                try {
                    const QString notice = co_await NarrationTake::finish(*m_destination, raw, *spoken->result,
                                                                          isolateVoice, isolation);
                    if (!notice.isEmpty())
                        m_audioIssue = notice;
                } catch (...) {
                    m_audioIssue = narrationLost(raw);
                }
            } else {
                m_audioIssue = narrationLost(raw);
            }
        } else if (afterSave) {
            try {
                const std::optional<QString> issue = co_await afterSave(*m_destination);
                if (issue && !issue->isEmpty())
                    m_audioIssue = issue;
            } catch (...) {
                m_audioIssue = narrationLost(raw);
            }
        } else {
            m_audioIssue = narrationLost(raw);
        }
    }
    m_stream.reset();
}

} // namespace molvik
