/*
 * Walks the given times in order and hands one frame per time to the callback, through a single
 * grabber shared by the whole run.
 */
#include "edit/Stills.h"

#include "edit/EditPlan.h"
#include "platform/media/FrameGrabber.h"

#include <QThread>

#include <algorithm>
#include <memory>

namespace molvik::stills {

void grab(const QString& path, const std::vector<double>& times, int largest, double tolerance,
          const std::function<bool()>& cancelled, const std::function<void(const VideoFrame&)>& take)
{
    std::unique_ptr<FrameGrabber> grabber;
    for (const double at : times) {
        if (cancelled && cancelled())
            throw EditCancelled();
        // Created after the first cancellation check, so an empty list or an early cancel leaves
        // the file unopened.
        if (!grabber) {
            grabber = std::make_unique<FrameGrabber>(path, QSize(largest, largest),
                                                     std::clamp(QThread::idealThreadCount(), 1, 8));
            grabber->setTolerance(tolerance, tolerance);
            grabber->expect(times);
        }
        take(grabber->frame(at));
    }
}

} // namespace molvik::stills
