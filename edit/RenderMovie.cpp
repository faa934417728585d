// MovieEditor::render: the steps of a render around the export.

#include "edit/Composition.h"
#include "edit/EditTimeline.h"
#include "edit/FrameArt.h"
#include "edit/FrameCompositor.h"
#include "edit/MediaProbe.h"
#include "edit/MovieEditor.h"
#include "edit/RenderExport.h"
#include "edit/RenderFolder.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace molvik::MovieEditor {

namespace {

bool existsAt(const QString& path)
{
    struct stat info {};
    // A link counts, even one that leads nowhere.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

// A frame's size in its own pixels at a scale. Frames are made smaller
// once, never larger: the compositor enlarges only the pixels that show, at
// a fraction of the scaler's cost for the whole picture. The width is even,
// as the scaler converts an odd one at several times the cost.
QSize drawnSize(QSizeF natural, double scale)
{
    const QSizeF size = natural * std::min(scale, 1.0);
    return QSize(std::max(2, 2 * int(std::lround(size.width() / 2))), std::max(2, int(std::lround(size.height()))));
}

// The largest scale a source is drawn at over the shots of the first scene
// (screen only, presenter full, side by side), so its frames are scaled once
// to about that size and the compositor mostly moves them.
double largestScale(const RenderInstruction& instruction, Layer::Source source, QSizeF screen, QSizeF presenter)
{
    const FrameInstruction& frames = instruction.frames();
    const auto& scenes = frames.timeline().scenes();
    double largest = 0;
    if (scenes.empty())
        return 1;
    const std::optional<QSize> camera = presenter.isEmpty() ? std::nullopt : std::optional<QSize>(presenter.toSize());
    for (const double into : {0.5, 2.5, 5.0, 16.0}) {
        const MediaTime t = scenes.front().start + MediaTime::fromSeconds(into);
        if (t >= scenes.back().end())
            break;
        for (const Layer& layer : frames.layers(t, screen.toSize(), camera))
            if (layer.source == source)
                largest = std::max(largest, std::sqrt(std::abs(layer.placement.determinant())));
    }
    return largest > 0 ? largest : 1;
}

QSizeF uprightSize(QSizeF natural, const DisplayMatrix& matrix)
{
    QSizeF upright;
    FrameInstruction::oriented(natural.toSize(), matrix, &upright);
    return upright;
}

} // namespace

void RenderProgress::begin()
{
    std::lock_guard lock(m_mutex);
    if (m_report)
        m_report(0.03);
    m_exporting = true;
}

void RenderProgress::tick()
{
    std::lock_guard lock(m_mutex);
    if (m_exporting && m_report)
        m_report(0.03 + 0.96 * m_fraction.load());
}

void RenderProgress::end(bool success)
{
    std::lock_guard lock(m_mutex);
    m_exporting = false;
    if (success && m_report)
        m_report(1.0);
}

void renderNow(const RenderRequest& request, RenderProgress& progress, const std::atomic<bool>& stop)
{
    const auto checkCancel = [&] {
        if (stop.load())
            throw EditCancelled();
    };
    // 1–4: the inputs.
    if (!request.source.isLocalFile() || !request.to.isLocalFile() || existsAt(request.to.toLocalFile()))
        throw EditIssue(kNewDestination);
    const QString source = request.source.toLocalFile();
    const QString to = request.to.toLocalFile();
    const double length = durationNow(request.source);
    request.plan.validate(length);
    checkCancel();

    // 5–10: the timeline and the composition over the files.
    const EditTimeline timeline(request.plan, request.style);
    const MediaProbe probe = probeMedia;
    Composition composition;
    const ScreenVideo screen = addScreenVideo(composition, source, timeline, probe);
    const QSizeF oriented = uprightSize(screen.naturalSize, screen.transform);
    std::optional<PresenterVideo> presenter;
    std::optional<QString> presenterPath;
    if (request.presenter) {
        presenter = addPresenterVideo(composition, *request.presenter, timeline, probe);
        presenterPath = request.presenter->toLocalFile();
    }
    int originalTracks = 0;
    if (request.sound)
        originalTracks =
            addOriginalSound(composition, source, screen.range, presenterPath, request.music, timeline, probe);

    // 11–13: from here on the work folder goes on every exit.
    RenderFolder folder(to);
    const QString exported = folder.file(RenderFolder::kExport);
    if (request.music > 0) {
        const std::function<bool()> cancelled = [&] { return stop.load(); };
        addMusic(composition, request.music, originalTracks, folder.path(), timeline, probe, cancelled);
    }

    // 15–17: the frames.
    const QSize size = oriented.width() < oriented.height() ? QSize(1080, 1920) : QSize(1920, 1080);
    const FrameArt art{QSizeF(size), timeline.style()};
    FrameInstruction::Art images;
    images.background = art.backdrop();
    images.decoration = art.decoration();
    if (timeline.intro() > 0)
        images.opening = art.title(request.plan.title);
    if (timeline.ending() > 0)
        images.ending = art.title(request.plan.outro);
    for (size_t i = 0; i < request.plan.segments.size(); ++i)
        images.tags.push_back(art.tag(request.plan.segments[i].label, int(i)));
    std::optional<DisplayMatrix> cameraTransform;
    if (presenter)
        cameraTransform = presenter->transform;
    const RenderInstruction instruction(
        MediaTimeRange{MediaTime{0}, timeline.length()}, screen.track,
        presenter ? std::optional<int>(presenter->track) : std::nullopt,
        FrameInstruction(timeline, art, std::move(images), screen.transform, cameraTransform, request.layout));

    // The pictures are scaled once, to about the size they are drawn at.
    ExportJob job;
    job.composition = &composition;
    job.instruction = &instruction;
    job.size = size;
    QSizeF presenterSize;
    if (presenter)
        presenterSize = probe(*presenterPath).video.front().naturalSize;
    job.screenDrawn = drawnSize(screen.naturalSize, largestScale(instruction, Layer::Source::screen, screen.naturalSize,
                                                                 presenterSize));
    if (presenter)
        job.presenterDrawn = drawnSize(presenterSize, largestScale(instruction, Layer::Source::presenter,
                                                                   screen.naturalSize, presenterSize));
    job.output = exported;
    job.stop = &stop;
    job.fraction = &progress.fraction();
    job.workers = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));

    // 20–27: the export, the move, the last report.
    checkCancel();
    progress.begin();
    try {
        folder.create(RenderFolder::kExport);
        exportMovie(job, fileMedia());
        checkCancel();
        if (const auto failure = moveNoReplace(exported, to))
            throw std::system_error(failure->error, std::generic_category(),
                                    QFile::encodeName(failure->path).toStdString());
    } catch (...) {
        progress.end(false);
        throw;
    }
    progress.end(true);
}

QCoro::Task<> render(RenderRequest request, Clock& clock, CancelToken cancel)
{
    auto stop = std::make_shared<std::atomic<bool>>(cancel.cancelled());
    const int watching = cancel.onCancel([stop] { stop->store(true); });
    auto progress = std::make_shared<RenderProgress>(request.progress);
    const std::unique_ptr<ClockTimer> watcher = clock.every(200ms, [progress] { progress->tick(); });
    // Exceptions do not cross a QFuture; the work hands back its own.
    QFuture<std::exception_ptr> work = QtConcurrent::run([request = std::move(request), progress, stop] {
        try {
            renderNow(request, *progress, *stop);
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    });
    const std::exception_ptr failure = co_await work;
    cancel.forget(watching);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace molvik::MovieEditor
