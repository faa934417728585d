/*
 * Holds one clip's editing session and the rules for what may happen when. load() supplies the
 * length, orientation and first draft; until it succeeds the duration stays 0 and the editor is
 * locked. Scene search, suggestions and renders all pass through start(), which takes the
 * library's busy lock, and runJob(), which awaits the work, reports a failure and has endJob()
 * free the lock. After an await the work checks its cancel tokens before it touches members again.
 * Whole-plan changes go through replacePlan(), which fills the single Undo slot, while field edits
 * go through editPlan(), which leaves that slot alone.
 */
#include "edit/VideoWorkshop.h"

#include "edit/EditTimeline.h"
#include "library/Errors.h"
#include "library/Library.h"
#include "platform/MoviePlayer.h"
#include "voice/UnicodeText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRectF>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace molvik {

namespace {

// The sentence the alert shows: the engine's own, else the account's and the
// platform's descriptions.
QString message(std::exception_ptr failure)
{
    // An exception_ptr can only be examined by rethrowing it. An EditIssue without a description
    // leaves the handler normally and, like every other type, ends at describe().
    try {
        std::rethrow_exception(failure);
    } catch (const EditIssue& issue) {
        if (issue.errorDescription)
            return *issue.errorDescription;
    } catch (...) {
    }
    return describe(failure);
}

} // namespace

QString caption(EditPanel panel)
{
    switch (panel) {
    case EditPanel::chapters: return QStringLiteral("Scenes");
    case EditPanel::presenter: return QStringLiteral("Presenter");
    case EditPanel::ai: return QStringLiteral("AI edit");
    }
    return {};
}

QString caption(EditEngine engine)
{
    switch (engine) {
    case EditEngine::local: return QStringLiteral("On this computer");
    case EditEngine::hosted: return QStringLiteral("Quenvarlin");
    }
    return {};
}

QString caption(Review review)
{
    switch (review) {
    case Review::video: return QStringLiteral("Original");
    case Review::intro: return QStringLiteral("Opening");
    case Review::end: return QStringLiteral("Ending");
    }
    return {};
}

namespace aiPanel {
QString localHeading(bool sample)
{
    return sample ? QStringLiteral("Sample with synthetic narration") : QStringLiteral("Analyze the original video");
}
QString localDescription(bool sample)
{
    return sample ? QStringLiteral("Try an edit on this short tour. Nothing is uploaded. Save a copy to add it to Library.")
                  : QStringLiteral("Molvik looks for visual changes and suggests scenes and titles. Nothing is uploaded.");
}
QString footageNote(bool highlights)
{
    return highlights ? QStringLiteral("Highlights may omit scenes. Review the cuts before export.")
                      : QStringLiteral("Keeps all footage. Review the scenes before export.");
}
QString briefCount(const QString& brief)
{
    return QStringLiteral("%1/%2").arg(text::graphemeCount(brief)).arg(kLocalBriefLimit);
}
} // namespace aiPanel

namespace controls {
bool undoShown(const WorkshopState& s) { return s.previous && !s.rendered; }
bool undoEnabled(const WorkshopState& s) { return !s.job; }
bool closeEnabled(const WorkshopState& s) { return !s.job; }
bool editorShown(const WorkshopState& s) { return !s.rendered; }
// A duration of 0 doubles as the mark for a movie that has not loaded, or failed to load.
bool editorEnabled(const WorkshopState& s) { return !s.job && s.duration != 0; }
// Exactly one of renderShown, reviewShown and progressShown holds in any state: a running job
// wins, otherwise a rendered preview decides between the other two.
bool renderShown(const WorkshopState& s) { return !s.job && !s.rendered; }
bool renderEnabled(const WorkshopState& s) { return s.duration != 0; }
bool reviewShown(const WorkshopState& s) { return !s.job && s.rendered; }
bool progressShown(const WorkshopState& s) { return s.job; }
} // namespace controls

QString saveCopyFailure(int error, const QString& preview, const QString& folder, bool writing)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    // A failed read concerns the preview, so that sentence names the file; a failed write concerns
    // the destination, so the sentences below name the folder.
    if (!writing)
        return QStringLiteral("The preview “%1” couldn’t be read: %2.").arg(QFileInfo(preview).fileName(), reason);
    // A full disk and an exhausted quota ask the same of the user, so they share one sentence
    // without the system's wording.
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("The edited copy couldn’t be saved in “%1” because there isn’t enough space.")
            .arg(QDir::toNativeSeparators(folder));
    return QStringLiteral("The edited copy couldn’t be saved in “%1”: %2.").arg(QDir::toNativeSeparators(folder), reason);
}

VideoWorkshop::VideoWorkshop(Library& library, Clip clip, std::optional<QString> demoURL, Setup setup,
                             QObject* parent)
    : Observable(parent), m_library(library), m_clip(std::move(clip)), m_demoURL(std::move(demoURL)),
      m_setup(std::move(setup)), m_self(std::make_shared<VideoWorkshop*>(this))
{
    if (m_demoURL) {
        m_tab = EditPanel::ai;
        m_useNarration = true;
        m_localBrief = kSampleBrief;
    }
    // Changes in the library and the account are passed on as the workshop's own, so a view that
    // listens only to the workshop still refreshes when, say, sign-in ends.
    connect(&m_library, &Observable::changed, this, &Observable::changed);
    if (m_setup.account.changes)
        connect(m_setup.account.changes, &Observable::changed, this, &Observable::changed);
}

VideoWorkshop::~VideoWorkshop()
{
    *m_self = nullptr;
    // Suspended tasks hold their own copy of this token. When they resume they see it cancelled
    // and return without reading a member of the destroyed object.
    m_life.cancel();
    if (m_job) {
        m_job->cancel();
        // runJob() returns before endJob() once the life token is cancelled, so the lock has to be
        // released and the library's next work started here. The id check leaves a lock held for
        // another clip alone.
        if (m_library.busy() == m_clip.id) {
            m_library.setBusy(std::nullopt);
            m_library.startNext();
        }
    }
}

// Minutes are not split into hours: 89.5 seconds rounds to 90 and shows 1:30, and 3605 shows
// 60:05. A negative length shows 0:00.
QString VideoWorkshop::summaryText(double seconds, bool portrait)
{
    // std::round rounds halves away from zero.
    const long long whole = std::max(0LL, std::llround(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60) + QStringLiteral("  \u00B7  ")
           + (portrait ? QStringLiteral("1080 \u00D7 1920") : QStringLiteral("1920 \u00D7 1080"))
           + QStringLiteral("  \u00B7  MP4");
}

int VideoWorkshop::percent(double progress)
{
    // Truncating turns 0.999 into 99, where rounding would already show 100 with work still to do.
    return int(std::trunc(progress * 100));
}

bool VideoWorkshop::isPortrait(const MovieShape& shape)
{
    if (!shape.naturalSize)
        return false;
    // The sides are compared after the display transform: a 1920 × 1080 picture with a quarter
    // turn maps to a box 1080 wide and 1920 high and counts as portrait. A square counts as
    // landscape.
    const QRectF shown = shape.transform.mapRect(QRectF(QPointF(0, 0), *shape.naturalSize));
    return shown.width() < shown.height();
}

QString VideoWorkshop::source() const
{
    return m_demoURL ? *m_demoURL : m_library.fileOf(m_clip);
}

void VideoWorkshop::setMusic(double level)
{
    // std::clamp would let NaN through unchanged, so a level that is not finite is dropped and the
    // old one stays. A level of 0.9 is stored as 0.65.
    if (std::isfinite(level))
        set(m_music, std::clamp(level, 0.0, kMostMusic));
}

void VideoWorkshop::setLocalBrief(const QString& text)
{
    set(m_localBrief, scenes::limited(text, aiPanel::kLocalBriefLimit));
}

void VideoWorkshop::setHostedBrief(const QString& text)
{
    set(m_hostedBrief, scenes::limited(text, aiPanel::kHostedBriefLimit));
}

std::optional<QString> VideoWorkshop::localUnavailable() const
{
    // An engine without an on-device suggestion cannot be asked for one.
    if (!m_setup.engine.localUnavailable || !m_setup.engine.suggestLocal)
        return LocalVideoEditor::kUnavailable;
    return m_setup.engine.localUnavailable();
}

bool VideoWorkshop::signedIn() const
{
    return m_setup.account.subject && m_setup.account.subject().has_value();
}

bool VideoWorkshop::signingIn() const
{
    return m_setup.account.busy && m_setup.account.busy();
}

QString VideoWorkshop::signInNote() const
{
    const QString failure = m_setup.account.message ? m_setup.account.message() : QString();
    return failure.isEmpty() ? aiPanel::kSignInNote : failure;
}

void VideoWorkshop::signIn()
{
    if (!m_setup.account.signIn || signingIn() || signedIn())
        return;
    signInWork();
}

// The account object reports its own outcome through its changes; the
// workshop only starts it.
QCoro::Task<> VideoWorkshop::signInWork()
{
    // The callable is copied into the coroutine's frame, so it survives the await even if the
    // workshop, and m_setup with it, is destroyed meanwhile.
    const std::function<QCoro::Task<>()> start = m_setup.account.signIn;
    try {
        co_await start();
    } catch (...) {
        // Its failure is the account's message already.
    }
}

void VideoWorkshop::setPlayer(std::unique_ptr<MoviePlayer> player)
{
    mutate([&] { m_player = std::move(player); });
}

WorkshopState VideoWorkshop::state() const
{
    return WorkshopState{job(), m_rendered.has_value(), m_previous.has_value(), m_duration};
}

QString VideoWorkshop::summary() const
{
    // The length comes from the timeline built from the plan and style, so it follows edits and is
    // not the source's duration.
    return summaryText(EditTimeline(m_plan, m_style).length().seconds(), m_portrait);
}

QString VideoWorkshop::footerTitle() const
{
    return m_duration > 0 ? summary() : QStringLiteral("Opening video\u2026");
}

QString VideoWorkshop::footerNotice() const
{
    return m_notice ? *m_notice : QStringLiteral("Saved as a new video on this computer");
}

QCoro::Task<> VideoWorkshop::load()
{
    if (m_loaded)
        co_return;
    // Set before the first await, so a second call made while loading is under way returns at
    // once. It is not reset on failure, so a failed load is not repeated.
    m_loaded = true;
    // Two tokens, because the window can close while the workshop lives on: one is cancelled by
    // closing(), the other by the destructor. Both are copied here, since members may be gone
    // after an await.
    const CancelToken life = m_life.token();
    const CancelToken loading = m_loading.token();
    const QString movie = source();
    double length = 0;
    MovieShape shape;
    try {
        length = co_await m_setup.engine.duration(movie, loading);
        if (life.cancelled() || loading.cancelled())
            co_return;
        shape = co_await m_setup.engine.shape(movie, loading);
    } catch (...) {
        // An await interrupted by closing or destruction also arrives here as an exception; it
        // must raise no alert, and after destruction there is no object to raise it on.
        if (!life.cancelled() && !loading.cancelled())
            setError(message(std::current_exception()));
        co_return;
    }
    if (life.cancelled() || loading.cancelled())
        co_return;
    set(m_portrait, isPortrait(shape));
    // Only now, so the editor unlocks once the orientation is known.
    set(m_duration, length);
    set(m_presenter, m_library.presenter(m_clip));
    if (m_presenter)
        set(m_notice, std::optional<QString>(QStringLiteral("Your presenter take is attached.")));
    set(m_plan, EditPlan::draft(m_clip.title, m_duration, m_style));
    if (m_setup.players)
        setPlayer(m_setup.players->open(movie));
}

void VideoWorkshop::requestClose()
{
    if (controls::closeEnabled(state()) && m_setup.dismiss)
        m_setup.dismiss();
}

void VideoWorkshop::closing()
{
    m_loading.cancel();
    if (m_player)
        m_player->pause();
    // This only asks the job to stop. The library's lock is released when the work returns to
    // runJob(), or by the destructor if that comes first.
    cancelJob();
    if (m_rendered)
        QFile::remove(*m_rendered);
}

void VideoWorkshop::undo()
{
    if (!m_previous || job())
        return;
    // Undo is one step deep: the slot is emptied below and the plan being left is not kept, so
    // there is no redo.
    const EditPlan back = *m_previous;
    set(m_plan, back);
    set(m_previous, std::nullopt);
    set(m_notice, std::nullopt);
}

// The current plan must be stored before the new one is moved in, or Undo would return to the new
// plan. Only the latest replaced plan is kept: after a split and then a cut, Undo brings back the
// split plan and nothing earlier.
void VideoWorkshop::replacePlan(EditPlan plan)
{
    set(m_previous, std::optional<EditPlan>(m_plan));
    set(m_plan, std::move(plan));
}

// The edit runs on a copy, which then replaces the plan in one step. Since m_previous is not
// touched, a later Undo also discards field edits made after the last replacing change.
void VideoWorkshop::editPlan(const std::function<void(EditPlan&)>& edit)
{
    EditPlan next = m_plan;
    edit(next);
    set(m_plan, std::move(next));
}

void VideoWorkshop::setTitle(const QString& text)
{
    editPlan([&](EditPlan& p) { scenes::setTitle(p, text); });
}

void VideoWorkshop::setOutro(const QString& text)
{
    editPlan([&](EditPlan& p) { scenes::setOutro(p, text); });
}

void VideoWorkshop::setTime(int index, scenes::SceneTime which, double value)
{
    editPlan([&](EditPlan& p) { scenes::setTime(p, index, which, value, m_duration); });
}

void VideoWorkshop::setLabel(int index, const QString& text)
{
    editPlan([&](EditPlan& p) { scenes::setLabel(p, index, text); });
}

void VideoWorkshop::seek(double seconds)
{
    setReview(Review::video);
    if (!m_player)
        return;
    // The player counts in milliseconds, so 12.3456 seconds becomes 12346. split() converts the
    // other way when it reads the playhead.
    m_player->seek(std::llround(seconds * 1000));
    m_player->play();
}

void VideoWorkshop::split(int index)
{
    // Refusing before replacePlan() matters, since a call that changes nothing would otherwise
    // overwrite the plan kept for Undo. cut() checks first for the same reason.
    if (!scenes::canSplit(m_plan, index))
        return;
    const double playhead = m_player ? double(m_player->position()) / 1000 : 0;
    replacePlan(scenes::split(m_plan, index, playhead));
}

void VideoWorkshop::cut(int index)
{
    if (!scenes::canCut(m_plan) || index < 0 || size_t(index) >= m_plan.segments.size())
        return;
    replacePlan(scenes::cut(m_plan, index));
}

void VideoWorkshop::restoreFullClip()
{
    replacePlan(scenes::restored(m_plan, m_duration));
    set(m_notice, std::nullopt);
}

// Jobs

void VideoWorkshop::start(const QString& activity, Work work)
{
    // The library's lock is shared by all clips, so work on another clip blocks this one too.
    if (m_job || m_library.busy())
        return;
    if (m_player)
        m_player->pause();
    set(m_notice, std::nullopt);
    set(m_progress, 0.0);
    set(m_activity, activity);
    m_library.setBusy(m_clip.id);
    // The new number makes progress reports still queued from an earlier job fail the comparison
    // in renderWork().
    ++m_attempt;
    mutate([&] { m_job = std::make_unique<CancelSource>(); });
    // The coroutine runs at once up to its first suspension, so the lock, the attempt number and
    // m_job must be in place before this call. A job that never suspends has already been ended by
    // endJob() on return, so m_job must not be used after this line.
    runJob(std::move(work), m_job->token());
}

QCoro::Task<> VideoWorkshop::runJob(Work work, CancelToken cancel)
{
    const CancelToken life = m_life.token();
    std::exception_ptr failure;
    try {
        co_await work(cancel);
    } catch (...) {
        // The exception is kept rather than handled here, so that success, failure and
        // cancellation all go on to the same release of the lock.
        failure = std::current_exception();
    }
    if (life.cancelled())
        co_return;
    // Cancelled work may end with an exception as well; the user asked for that, so no alert
    // appears.
    if (failure && !cancel.cancelled())
        setError(message(failure));
    endJob();
}

void VideoWorkshop::endJob()
{
    // The job goes first and startNext() comes last, when neither this job nor its lock stands in
    // the way of the next one.
    mutate([&] { m_job.reset(); });
    m_library.setBusy(std::nullopt);
    m_library.startNext();
}

void VideoWorkshop::cancelJob()
{
    // m_job stays set until the work has returned, so the window still counts as busy and no new
    // job can start meanwhile.
    if (m_job)
        m_job->cancel();
}

QString VideoWorkshop::foundText(size_t scenes)
{
    return QStringLiteral("Found %1 scenes on this computer. All footage kept.").arg(scenes);
}

void VideoWorkshop::findScenes()
{
    start(QStringLiteral("Looking for scene changes"), [this](CancelToken cancel) { return findScenesWork(cancel); });
}

QCoro::Task<> VideoWorkshop::findScenesWork(CancelToken cancel)
{
    const CancelToken life = m_life.token();
    std::vector<EditSegment> found = co_await m_setup.engine.cuts(source(), m_duration, cancel);
    if (life.cancelled() || cancel.cancelled())
        co_return;
    // A single segment, or none, means no cut divides the movie, so the plan and its Undo slot
    // stay as they are.
    if (found.size() > 1) {
        // Counted before the move below, after which the vector's size can no longer be relied on.
        const size_t count = found.size();
        replacePlan(scenes::withScenes(m_plan, std::move(found)));
        set(m_notice, std::optional<QString>(foundText(count)));
    } else {
        set(m_notice, std::optional<QString>(kNoCuts));
    }
}

void VideoWorkshop::suggestLocal()
{
    const QString activity = m_useNarration ? QStringLiteral("Analyzing video and narration on this computer")
                                            : QStringLiteral("Analyzing video on this computer");
    start(activity, [this](CancelToken cancel) { return suggestLocalWork(cancel); });
}

QCoro::Task<> VideoWorkshop::suggestLocalWork(CancelToken cancel)
{
    const CancelToken life = m_life.token();
    // The request is a snapshot: titles or briefs changed during the analysis do not reach the
    // running job.
    LocalSuggestion ask;
    ask.source = QUrl::fromLocalFile(source());
    if (m_presenter)
        ask.presenter = QUrl::fromLocalFile(*m_presenter);
    ask.duration = m_duration;
    ask.style = m_style;
    ask.title = m_plan.title;
    ask.brief = m_localBrief;
    ask.narration = m_useNarration;
    ask.highlights = m_highlights;
    const EditPlan suggested = co_await m_setup.engine.suggestLocal(std::move(ask), cancel);
    if (life.cancelled() || cancel.cancelled())
        co_return;
    applySuggestion(suggested, m_highlights
                                   ? QStringLiteral("Highlights ready. Review cuts and speech before exporting.")
                                   : QStringLiteral("All footage kept. Review the suggested scenes before exporting."));
}

void VideoWorkshop::sendAndSuggest()
{
    setConfirmAI(false);
    suggestHosted();
}

void VideoWorkshop::suggestHosted()
{
    start(QStringLiteral("Preparing a Quenvarlin edit"), [this](CancelToken cancel) { return suggestHostedWork(cancel); });
}

QCoro::Task<> VideoWorkshop::suggestHostedWork(CancelToken cancel)
{
    const CancelToken life = m_life.token();
    // Remembered before the await, to be compared with the account that is signed in when the
    // answer arrives.
    const std::optional<QString> subject = m_setup.account.subject ? m_setup.account.subject() : std::nullopt;
    if (!subject)
        throw EditIssue(kNoAccount);
    // The empty string holds the token's place and is filled in just below. If fetching the token
    // throws, the failure reaches the alert through runJob().
    HostedSuggestion ask{source(), m_duration, m_plan.title, m_style, m_hostedBrief, QString(), m_reference};
    if (m_setup.account.token)
        ask.token = m_setup.account.token();
    const EditPlan suggested = co_await m_setup.engine.suggestHosted(std::move(ask), cancel);
    if (life.cancelled() || cancel.cancelled())
        co_return;
    // Signing out yields no subject, which also differs from the remembered one, so the suggestion
    // is dropped after a sign-out as well as after a switch of accounts.
    const std::optional<QString> now = m_setup.account.subject();
    if (now != subject)
        throw EditIssue(kAccountChanged);
    applySuggestion(suggested, QStringLiteral("Check the suggested timing before exporting."));
}

void VideoWorkshop::applySuggestion(const EditPlan& plan, const QString& message)
{
    // Validation comes before any change: if it throws, the plan, the Undo slot and the open panel
    // are untouched, and runJob() shows the reason.
    plan.validate(m_duration);
    replacePlan(plan);
    setTab(EditPanel::chapters);
    setReview(Review::intro);
    set(m_notice, std::optional<QString>(message));
}

void VideoWorkshop::render(bool preview)
{
    // determinate() compares the activity with this same constant, so another text here would turn
    // the progress bar into a spinner.
    start(kRendering, [this, preview](CancelToken cancel) { return renderWork(preview, cancel); });
}

QCoro::Task<> VideoWorkshop::renderWork(bool preview, CancelToken cancel)
{
    const CancelToken life = m_life.token();
    // Read before the first suspension, while this job is certainly the current one.
    const quint64 attempt = m_attempt;
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
    // A preview goes to the temporary folder, where closing() can delete it. An export is rendered
    // straight into the library's folder, where finish() files it. The fresh UUID keeps the names
    // from colliding.
    const QString output = QDir(preview ? m_setup.previewFolder : m_library.files()).filePath(name);
    // Reports come from the renderer's threads; each one hops to the main
    // thread, where only the job that asked for it may still take it.
    const std::shared_ptr<VideoWorkshop*> self = m_self;
    // The callback captures the shared pointer cell instead of this, because a renderer thread may
    // still call it after the workshop is gone.
    WorkshopEngine::Progress progress = [self, attempt](double value) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, attempt, value] {
                // The cell is read only here on the main thread, where the destructor also empties
                // it, so no lock is needed. A null pointer, an ended job or a different attempt
                // number drops the report.
                VideoWorkshop* workshop = *self;
                if (workshop && workshop->m_job && workshop->m_attempt == attempt)
                    workshop->set(workshop->m_progress, value);
            },
            Qt::QueuedConnection);
    };
    RenderRequest ask;
    ask.source = QUrl::fromLocalFile(source());
    ask.to = QUrl::fromLocalFile(output);
    ask.plan = m_plan;
    ask.style = m_style;
    ask.music = m_music;
    ask.sound = m_sound;
    if (m_presenter)
        ask.presenter = QUrl::fromLocalFile(*m_presenter);
    ask.layout = m_layout;
    ask.progress = std::move(progress);
    co_await m_setup.engine.render(std::move(ask), cancel);
    if (life.cancelled())
        co_return;
    if (preview) {
        // Setting the rendered file hides the editor and Undo, and the review controls appear once
        // the job ends.
        setRendered(output);
        if (m_setup.players) {
            setPlayer(m_setup.players->open(output));
            m_player->play();
        }
    } else {
        finish(output);
    }
}

void VideoWorkshop::finish(const QString& file)
{
    // A plan without a title falls back to the clip's own, so the copy's name does not begin with
    // the separator.
    const QString title = (m_plan.title.isEmpty() ? m_clip.title : m_plan.title) + QStringLiteral(" \u00B7 ")
                          + defaultTitle(m_style);
    m_library.add(file, title, false, std::nullopt);
    m_library.show(QStringLiteral("Edited copy saved"));
    // Dismissal comes last because it may lead to the workshop's destruction while the job's
    // coroutine is still unwinding. No member may be used after it here; runJob() checks the life
    // token before it goes on.
    if (m_setup.dismiss)
        m_setup.dismiss();
}

} // namespace molvik
