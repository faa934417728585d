/*
 * Fills the workshop's callback tables with the real editing, planning and account code.
 * workshopWindows() returns a factory that makes a fresh engine and account table for each window
 * it opens, and the coroutines at the top are what several engine entries run. The clock and the
 * model are captured as bare pointers, so both must outlive the engines and windows made here. The
 * account callbacks read the shared account object when they are called, so they follow a later
 * sign-in or sign-out.
 */
#include "app/WorkshopBackend.h"

#include "account/QuenvarlinID.h"
#include "edit/HostedPlanner.h"
#include "edit/MediaProbe.h"
#include "edit/MovieEditor.h"
#include "edit/NarrationExcerpts.h"
#include "edit/OnDevicePlanner.h"
#include "edit/SceneFinder.h"
#include "edit/WorkshopLeftovers.h"
#include "edit/WorkshopWindow.h"
#include "library/Library.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/OffThread.h"

#include <QUrl>

namespace molvik {

namespace {

// The token is accepted to fit the engine's callback and is not used: a cancel does not cut this
// lookup short. The path comes by value, as a coroutine may still need it after its caller has
// moved on.
QCoro::Task<double> durationOf(QString source, CancelToken)
{
    const double seconds = co_await MovieEditor::duration(QUrl::fromLocalFile(source));
    co_return seconds;
}

// Reads the first video track; a file without one gives a default MovieShape. Only the matrix's
// four linear terms are copied and the offsets are set to zero, so a rotation or flip is kept and
// a shift is dropped.
MovieShape shapeNow(const QString& source)
{
    const ProbedFile file = probeMedia(source);
    MovieShape shape;
    if (!file.video.empty()) {
        const ProbedTrack& track = file.video.front();
        const DisplayMatrix& m = track.transform;
        shape.naturalSize = track.naturalSize;
        shape.transform = QTransform(m.a, m.b, m.c, m.d, 0, 0);
    }
    return shape;
}

QCoro::Task<MovieShape> shapeOf(QString source, CancelToken cancel)
{
    std::function<MovieShape()> work = [source] { return shapeNow(source); };
    MovieShape shape = co_await offMainThread(std::move(work));
    // The probe takes no token and runs to its end on the worker, so a cancel is noticed only here
    // and ends in EditCancelled instead of a result.
    if (cancel.cancelled())
        throw EditCancelled();
    co_return shape;
}

QCoro::Task<std::vector<EditSegment>> cutsOf(QString source, double duration, CancelToken cancel)
{
    std::vector<EditSegment> found = co_await SceneFinder::cuts(QUrl::fromLocalFile(source), duration, cancel);
    co_return found;
}

QCoro::Task<EditPlan> onDevice(LanguageModel* model, LocalSuggestion ask, CancelToken cancel)
{
    LocalVideoEditor::Tools tools;
    tools.model = model;
    tools.narrator = NarrationContext::excerpts;
    EditPlan plan = co_await LocalVideoEditor::suggest(std::move(tools), std::move(ask), cancel);
    co_return plan;
}

QCoro::Task<EditPlan> hosted(HostedSuggestion ask, CancelToken cancel)
{
    // Tested before shared() is used. The exception is stored in the task and reaches whoever
    // awaits it.
    if (!QuenvarlinID::sharedInstalled())
        throw EditIssue(VideoWorkshop::kNoAccount);
    std::optional<QUrl> reference;
    if (ask.reference)
        reference = QUrl::fromLocalFile(*ask.reference);
    EditPlan plan = co_await EditAssistant::suggest(QuenvarlinID::shared(), QUrl::fromLocalFile(ask.source),
                                                    ask.duration, ask.title, ask.style, ask.brief, ask.token,
                                                    reference, cancel);
    co_return plan;
}

QCoro::Task<> noSignIn()
{
    co_return;
}

} // namespace

WorkshopEngine realWorkshopEngine(Clock& clock, LanguageModel* model)
{
    WorkshopEngine engine;
    engine.duration = durationOf;
    engine.shape = shapeOf;
    engine.cuts = cutsOf;
    engine.suggestLocal = [model](LocalSuggestion ask, CancelToken cancel) {
        return onDevice(model, std::move(ask), std::move(cancel));
    };
    // With no model the answer is the fixed reason; with one, the model is asked again at each
    // call. An empty optional means suggestions can be had.
    engine.localUnavailable = [model]() -> std::optional<QString> {
        if (!model)
            return LocalVideoEditor::kUnavailable;
        return LocalVideoEditor::unavailableReason(*model);
    };
    engine.suggestHosted = hosted;
    engine.render = [clock = &clock](RenderRequest ask, CancelToken cancel) {
        return MovieEditor::render(std::move(ask), *clock, std::move(cancel));
    };
    return engine;
}

WorkshopAccount realWorkshopAccount()
{
    WorkshopAccount account;
    // No account object and nobody signed in look the same to the caller: both give no subject.
    account.subject = []() -> std::optional<QString> {
        if (!QuenvarlinID::sharedInstalled() || !QuenvarlinID::shared().account())
            return std::nullopt;
        return QuenvarlinID::shared().account()->sub;
    };
    account.token = [] { return QuenvarlinID::shared().token(); };
    // Leaves busy, message, signIn and changes at their defaults, since changes needs an object to
    // point at.
    if (!QuenvarlinID::sharedInstalled())
        return account;
    account.busy = [] { return QuenvarlinID::sharedInstalled() && QuenvarlinID::shared().busy(); };
    account.message = [] { return QuenvarlinID::sharedInstalled() ? QuenvarlinID::shared().message() : QString(); };
    account.signIn = []() -> QCoro::Task<> {
        if (QuenvarlinID::sharedInstalled())
            return QuenvarlinID::shared().signIn();
        return noSignIn();
    };
    account.changes = &QuenvarlinID::shared();
    return account;
}

} // namespace molvik

namespace molvik {

LibraryPageHost::Workshop workshopWindows(Clock& clock, LanguageModel* model)
{
    return [clock = &clock, model](Library& library, const Clip& clip, std::optional<QString> demo, QWidget* parent) {
        VideoWorkshop::Setup setup;
        setup.engine = realWorkshopEngine(*clock, model);
        setup.account = realWorkshopAccount();
        setup.players = library.movies();
        setup.previewFolder = AppFolders::fromEnvironment().ensurePrivateTemp();
        return new WorkshopWindow(library, clip, std::move(demo), std::move(setup), parent);
    };
}

void removeWorkshopLeftovers(const QString& captures)
{
    // Only a folder already there is swept: launch creates none for this.
    const QString temp = AppFolders::fromEnvironment().privateTemp;
    WorkshopLeftovers::removeOffMainThread(temp, captures);
}

} // namespace molvik
