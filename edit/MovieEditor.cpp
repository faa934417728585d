/*
 * Measures a local movie by its first video track and refuses lengths outside the accepted range,
 * either blocking or on a worker thread.
 */
#include "edit/MovieEditor.h"

#include "edit/EditPlan.h"
#include "platform/media/MediaInput.h"

#include "platform/OffThread.h"

#include <cmath>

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
    // The finite check is needed because NaN compares false with both limits and would pass.
    // Exactly 1 and 7200 are accepted.
    if (!std::isfinite(seconds) || seconds < 1 || seconds > 7200)
        throw EditIssue(kLength);
    return seconds;
}

QCoro::Task<double> duration(QUrl url)
{
    std::function<double()> work = [url] { return durationNow(url); };
    const double seconds = co_await offMainThread(std::move(work));
    co_return seconds;
}

} // namespace molvik::MovieEditor
