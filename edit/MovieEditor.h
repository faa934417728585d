#pragma once

#include "edit/EditPlan.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace molvik {

class CancelToken;
class Clock;

// What a render is asked for.
struct RenderRequest {
    QUrl source;
    // Nothing may exist there yet.
    QUrl to;
    EditPlan plan;
    EditStyle style = EditStyle::tour;
    // 0 or less: no music.
    double music = 0;
    // Keep the scenes' own sound.
    bool sound = false;
    std::optional<QUrl> presenter;
    PresenterLayout layout = PresenterLayout::beside;
    // The share done, 0 to 1; called from any thread.
    std::function<void(double)> progress;
};

// Measuring and rendering movies for the edit engine; keeps nothing between
// calls.
namespace MovieEditor {

inline const QString kNotLocal = QStringLiteral("Select a local video.");
inline const QString kNoVideo = QStringLiteral("This file has no video track.");
inline const QString kLength = QStringLiteral("Choose a video between one second and two hours long.");

// The length in seconds of the first video track (fragments counted),
// between 1 and 7200. Throws EditIssue, or the file's MediaError as it is.
// Blocking.
double durationNow(const QUrl& url);
// The same off the main thread.
QCoro::Task<double> duration(QUrl url);

inline const QString kNewDestination = QStringLiteral("Choose a new destination for your edited movie.");

// Renders off the main thread; progress is watched every 0.2 s on the clock.
// Throws EditIssue, EditCancelled, MediaError or a file operation's
// std::system_error.
QCoro::Task<> render(RenderRequest request, Clock& clock, CancelToken cancel);

// What the watcher of a render sees.
class RenderProgress {
public:
    explicit RenderProgress(std::function<void(double)> report) : m_report(std::move(report)) {}
    // The export starts: 0.03, and the watcher's ticks count from here.
    void begin();
    std::atomic<double>& fraction() { return m_fraction; }
    // A tick of the watcher: 0.03 + 0.96 × the export's share while it runs.
    void tick();
    // The export is over; with success the last report is 1.0.
    void end(bool success);

private:
    std::function<void(double)> m_report;
    std::mutex m_mutex;
    bool m_exporting = false;
    std::atomic<double> m_fraction{0};
};

// The steps of a render on the calling thread; stop is read at the
// cancellation points and at every frame.
void renderNow(const RenderRequest& request, RenderProgress& progress, const std::atomic<bool>& stop);

} // namespace MovieEditor
} // namespace molvik
