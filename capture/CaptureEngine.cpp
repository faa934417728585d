#include "capture/CaptureEngine.h"

#include "capture/CaptureProblem.h"

namespace molvik {

CaptureEngine::CaptureEngine(QObject* parent) : Observable(parent) {}

CaptureEngine::~CaptureEngine() = default;

QCoro::Task<> CaptureEngine::refresh()
{
    set(m_displays, std::vector<CaptureDisplay>{});
    throw CaptureProblem(CaptureProblem::kNoDisplays);
    co_return;
}

QCoro::Task<> CaptureEngine::screenshot(CaptureDisplay, std::optional<QRectF>, QString)
{
    throw CaptureProblem(CaptureProblem::kScreenshotUnavailable);
    co_return;
}

QCoro::Task<> CaptureEngine::start(CaptureDisplay, std::optional<QRectF>, bool, bool, bool, QString,
                                   std::optional<QString>, bool, CameraShape, std::function<QCoro::Task<>()>)
{
    // Fails while preparing, before beforeRecording would run.
    if (m_recording)
        throw CaptureProblem(QStringLiteral("A recording is already in progress."));
    throw CaptureProblem(CaptureProblem::kUnavailable);
    co_return;
}

QCoro::Task<> CaptureEngine::stop()
{
    if (!m_recording)
        throw CaptureProblem(CaptureProblem::kNothingToStop);
    m_recording.reset();
    co_return;
}

void CaptureEngine::setCameraShape(CameraShape shape)
{
    if (m_recording)
        m_cameraShape = shape;
}

} // namespace molvik
