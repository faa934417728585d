#include "capture/CaptureEngine.h"

#include "capture/CaptureProblem.h"

namespace molvik {

CaptureEngine::CaptureEngine(QObject* parent) : Observable(parent) {}

CaptureEngine::~CaptureEngine() = default;

QCoro::Task<> CaptureEngine::refresh()
{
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
    throw CaptureProblem(CaptureProblem::kUnavailable);
    co_return;
}

QCoro::Task<> CaptureEngine::stop()
{
    throw CaptureProblem(CaptureProblem::kNothingToStop);
    co_return;
}

// The shape only matters to a running recording, and none runs.
void CaptureEngine::setCameraShape(CameraShape) {}

} // namespace molvik
