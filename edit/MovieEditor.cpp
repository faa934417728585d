#include "edit/MovieEditor.h"

#include "edit/EditPlan.h"
#include "platform/media/MediaInput.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <exception>

namespace molvik::MovieEditor {

double durationNow(const QUrl& url)
{
    if (!url.isLocalFile())
        throw EditIssue(kNotLocal);
    MediaInput input = MediaInput::open(url.toLocalFile());
    const std::vector<MediaTrack> video = mediaTracks(input, AVMEDIA_TYPE_VIDEO);
    if (video.empty())
        throw EditIssue(kNoVideo);
    const double seconds = video.front().seconds();
    if (!std::isfinite(seconds) || seconds < 1 || seconds > 7200)
        throw EditIssue(kLength);
    return seconds;
}

QCoro::Task<double> duration(QUrl url)
{
    struct Outcome {
        double seconds = 0;
        std::exception_ptr error;
    };
    QFuture<Outcome> work = QtConcurrent::run([url] {
        Outcome outcome;
        try {
            outcome.seconds = durationNow(url);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    const Outcome outcome = co_await work;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.seconds;
}

} // namespace molvik::MovieEditor
