#pragma once

#include "edit/EditPlan.h"
#include "edit/MovieEditor.h"
#include "edit/OnDevicePlanner.h"
#include "edit/WorkshopScenes.h"
#include "library/Clip.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class Library;
class MoviePlayer;
class MoviePlayers;

// The right column's panels.
enum class EditPanel { chapters, presenter, ai };
inline constexpr std::array<EditPanel, 3> kAllEditPanels{EditPanel::chapters, EditPanel::presenter, EditPanel::ai};
// The AI panel's engines.
enum class EditEngine { local, hosted };
inline constexpr std::array<EditEngine, 2> kAllEditEngines{EditEngine::local, EditEngine::hosted};
// What the preview box shows.
enum class Review { video, intro, end };
inline constexpr std::array<Review, 3> kAllReviews{Review::video, Review::intro, Review::end};
// The raw values are the captions on screen.
QString caption(EditPanel panel);
QString caption(EditEngine engine);
QString caption(Review review);

// What loading learns of the source's picture: the first video track's
// natural size and display transform; no size when it has no video track.
struct MovieShape {
    std::optional<QSizeF> naturalSize;
    QTransform transform;
};

// What the on-device suggestion is asked, as the engine takes it.
using LocalSuggestion = LocalVideoEditor::Request;

struct HostedSuggestion {
    QString source;
    double duration = 0;
    QString title;
    EditStyle style = EditStyle::tour;
    QString brief;
    QString token;
    std::optional<QString> reference;
};

// The edit engine's operations as the workshop calls them. Each ends with
// EditCancelled once its token is cancelled and fails with an EditIssue;
// the render's progress may be reported from any thread.
struct WorkshopEngine {
    using Progress = std::function<void(double)>;
    std::function<QCoro::Task<double>(QString source, CancelToken)> duration;
    std::function<QCoro::Task<MovieShape>(QString source, CancelToken)> shape;
    std::function<QCoro::Task<std::vector<EditSegment>>(QString source, double duration, CancelToken)> cuts;
    std::function<QCoro::Task<EditPlan>(LocalSuggestion, CancelToken)> suggestLocal;
    // Why the on-device suggestion cannot run now, read afresh each time;
    // none when it can. Unset: it cannot.
    std::function<std::optional<QString>()> localUnavailable;
    std::function<QCoro::Task<EditPlan>(HostedSuggestion, CancelToken)> suggestHosted;
    std::function<QCoro::Task<>(RenderRequest, CancelToken)> render;
};

// The account as the hosted job reads it.
struct WorkshopAccount {
    // The signed-in account's subject; none when signed out.
    std::function<std::optional<QString>()> subject;
    // The bearer token; throws the account's failure.
    std::function<QString()> token;
    // The account object's sign-in: whether one runs, its last failure's
    // sentence (empty when none), and starting one.
    std::function<bool()> busy;
    std::function<QString()> message;
    std::function<QCoro::Task<>()> signIn;
    // Announces every change of the above.
    Observable* changes = nullptr;
};

// The state the enable table reads.
struct WorkshopState {
    bool job = false;
    bool rendered = false;
    bool previous = false;
    double duration = 0;
};

// Why "Save copy" could not file the preview: what failed, where, and the
// system's reason (the preview and its name stay, for another try).
QString saveCopyFailure(int error, const QString& preview, const QString& folder, bool writing);

// Which controls of the window are shown and usable.
namespace controls {
bool undoShown(const WorkshopState& s);
bool undoEnabled(const WorkshopState& s);
// The close button, Escape and interactive dismissal.
bool closeEnabled(const WorkshopState& s);
bool editorShown(const WorkshopState& s);
bool editorEnabled(const WorkshopState& s);
// "Preview edit" and "Export copy".
bool renderShown(const WorkshopState& s);
bool renderEnabled(const WorkshopState& s);
// "Keep editing" and "Save copy".
bool reviewShown(const WorkshopState& s);
// The progress footer with "Cancel".
bool progressShown(const WorkshopState& s);
} // namespace controls

// The AI panel's texts.
namespace aiPanel {
inline const QString kLocalBriefPlaceholder = QStringLiteral("Give each step a short, clear title\u2026");
inline const QString kNarrationHelp =
    QStringLiteral("Analyze recorded speech on this computer. This leaves the exported audio settings unchanged.");
inline const QString kNarrationNote = QStringLiteral("Listens to up to 18 seconds per scene on this computer.");
inline const QString kSignInNote = QStringLiteral("Sign in for Quenvarlin edits. On this computer works without an account.");
inline constexpr qsizetype kLocalBriefLimit = 500;
inline constexpr qsizetype kHostedBriefLimit = 2000;
QString localHeading(bool sample);
QString localDescription(bool sample);
QString footageNote(bool highlights);
// The instructions' counter: "42/500".
QString briefCount(const QString& brief);
} // namespace aiPanel

// The editing window of one clip, without its widgets: the whole state of
// one edit, loading, the scene list's edits, Undo and the one running job.
// Main thread only; changes are announced through Observable.
class VideoWorkshop : public Observable {
    Q_OBJECT
public:
    struct Setup {
        WorkshopEngine engine;
        WorkshopAccount account;
        MoviePlayers* players = nullptr;
        // Where previews are rendered: the private temporary folder.
        QString previewFolder;
        // Closes the sheet.
        std::function<void()> dismiss;
        // The window's movie chooser (presenter and reference): a QuickTime
        // or MPEG-4 file, none when cancelled. The open panel when unset.
        std::function<std::optional<QString>(const QString& title)> chooseMovie;
    };

    static inline const QString kSampleBrief = QStringLiteral(
        "Give a quick tour of recording, dictating and previewing a clip. Use plain language and lead each chapter "
        "with a verb.");
    static inline const QString kRendering = QStringLiteral("Rendering");
    static constexpr double kMostMusic = 0.65;

    VideoWorkshop(Library& library, Clip clip, std::optional<QString> demoURL, Setup setup,
                  QObject* parent = nullptr);
    // A job still running loses its owner: it is cancelled and the lock on
    // the library goes with it.
    ~VideoWorkshop() override;

    // The footer's first line: the length of the finished video, its size
    // and format. Pure: whole seconds rounded half away from zero.
    static QString summaryText(double seconds, bool portrait);
    // The rendering footer's number: progress × 100 truncated.
    static int percent(double progress);
    static bool isPortrait(const MovieShape& shape);

    Library& library() const { return m_library; }
    const Clip& clip() const { return m_clip; }
    const std::optional<QString>& demoURL() const { return m_demoURL; }
    // The demo movie when given, else the clip's file.
    QString source() const;

    EditStyle style() const { return m_style; }
    EditPanel tab() const { return m_tab; }
    Review review() const { return m_review; }
    const std::optional<QString>& presenter() const { return m_presenter; }
    PresenterLayout layout() const { return m_layout; }
    const std::optional<QString>& reference() const { return m_reference; }
    const EditPlan& plan() const { return m_plan; }
    const std::optional<EditPlan>& previous() const { return m_previous; }
    double duration() const { return m_duration; }
    bool portrait() const { return m_portrait; }
    MoviePlayer* player() const { return m_player.get(); }
    double music() const { return m_music; }
    bool sound() const { return m_sound; }
    EditEngine engine() const { return m_engine; }
    const QString& localBrief() const { return m_localBrief; }
    bool highlights() const { return m_highlights; }
    bool useNarration() const { return m_useNarration; }
    const QString& hostedBrief() const { return m_hostedBrief; }
    bool job() const { return m_job != nullptr; }
    double progress() const { return m_progress; }
    const QString& activity() const { return m_activity; }
    const std::optional<QString>& notice() const { return m_notice; }
    const std::optional<QString>& error() const { return m_error; }
    bool confirmAI() const { return m_confirmAI; }
    const std::optional<QString>& rendered() const { return m_rendered; }

    void setStyle(EditStyle style) { set(m_style, style); }
    void setTab(EditPanel tab) { set(m_tab, tab); }
    void setReview(Review review) { set(m_review, review); }
    void setPresenter(std::optional<QString> file) { set(m_presenter, std::move(file)); }
    void setLayout(PresenterLayout layout) { set(m_layout, layout); }
    void setReference(std::optional<QString> file) { set(m_reference, std::move(file)); }
    void setMusic(double level);
    void setSound(bool on) { set(m_sound, on); }
    void setEngine(EditEngine engine) { set(m_engine, engine); }
    // Cut to their first 500 and 2000 characters.
    void setLocalBrief(const QString& text);
    void setHighlights(bool on) { set(m_highlights, on); }
    void setUseNarration(bool on) { set(m_useNarration, on); }
    void setHostedBrief(const QString& text);
    void setConfirmAI(bool on) { set(m_confirmAI, on); }
    // The preview column's: a rendered preview and the player showing it.
    void setRendered(std::optional<QString> file) { set(m_rendered, std::move(file)); }
    void setPlayer(std::unique_ptr<MoviePlayer> player);
    void setError(std::optional<QString> text) { set(m_error, std::move(text)); }

    // None when "Suggest edit" can run, else the sentence the panel shows.
    std::optional<QString> localUnavailable() const;
    bool signedIn() const;
    bool signingIn() const;
    // Under "Sign in": the account's failure, else the default sentence.
    QString signInNote() const;
    // "Sign in": the account's sign-in, unless one runs.
    void signIn();

    WorkshopState state() const;
    QString summary() const;
    // "Opening video…" until loading ends.
    QString footerTitle() const;
    QString footerNotice() const;
    // Whether the running job's footer shows a bar rather than a spinner.
    bool determinate() const { return m_activity == kRendering; }

    // Loading, once, when the window is first shown: duration, orientation,
    // presenter take, the first draft and the player. A failure leaves
    // duration 0 and the error alert up.
    QCoro::Task<> load();
    // The close button and Escape: nothing while a job runs.
    void requestClose();
    // When the window goes: pause, cancel the job, delete a rendered
    // preview (a failure to delete is ignored).
    void closing();
    // The error alert's "OK" and its dismissal.
    void dismissError() { setError(std::nullopt); }
    void undo();

    // The scene list.
    void setTitle(const QString& text);
    void setOutro(const QString& text);
    double time(int index, scenes::SceneTime which) const { return scenes::time(m_plan, index, which); }
    void setTime(int index, scenes::SceneTime which, double value);
    void setLabel(int index, const QString& text);
    // Shows the original and plays from there.
    void seek(double seconds);
    void split(int index);
    void cut(int index);
    void restoreFullClip();

    // The jobs. A request while a job runs or the library is busy with any
    // clip is ignored without a word.
    using Work = std::function<QCoro::Task<>(CancelToken)>;
    void start(const QString& activity, Work work);
    void cancelJob();
    void findScenes();
    void suggestLocal();
    // "Send and suggest" of the confirmation alert.
    void sendAndSuggest();
    void suggestHosted();
    void render(bool preview);
    // Validates, keeps the old plan for Undo and shows the new one. Throws
    // the EditIssue of validation.
    void applySuggestion(const EditPlan& plan, const QString& message);
    // Files an exported movie (in the library's folder) and closes.
    void finish(const QString& file);

    // The job's sentences.
    static QString foundText(size_t scenes);
    static inline const QString kNoCuts = QStringLiteral("No clear cuts found. Your scenes are unchanged.");
    static inline const QString kNoAccount = QStringLiteral("Check your AI access first.");
    static inline const QString kAccountChanged = QStringLiteral("Your account changed. Try again.");

private:
    // Replacing changes keep the plan they replace for Undo.
    void replacePlan(EditPlan plan);
    void editPlan(const std::function<void(EditPlan&)>& edit);
    QCoro::Task<> runJob(Work work, CancelToken cancel);
    void endJob();
    QCoro::Task<> findScenesWork(CancelToken cancel);
    QCoro::Task<> suggestLocalWork(CancelToken cancel);
    QCoro::Task<> suggestHostedWork(CancelToken cancel);
    QCoro::Task<> renderWork(bool preview, CancelToken cancel);
    QCoro::Task<> signInWork();

    Library& m_library;
    const Clip m_clip;
    const std::optional<QString> m_demoURL;
    Setup m_setup;

    EditStyle m_style = EditStyle::tour;
    EditPanel m_tab = EditPanel::chapters;
    Review m_review = Review::intro;
    std::optional<QString> m_presenter;
    PresenterLayout m_layout = PresenterLayout::beside;
    std::optional<QString> m_reference;
    EditPlan m_plan;
    std::optional<EditPlan> m_previous;
    double m_duration = 0;
    bool m_portrait = false;
    std::unique_ptr<MoviePlayer> m_player;
    double m_music = 0.29;
    bool m_sound = true;
    EditEngine m_engine = EditEngine::local;
    QString m_localBrief;
    bool m_highlights = false;
    bool m_useNarration = false;
    QString m_hostedBrief;
    // The running job's cancellation; none when idle.
    std::unique_ptr<CancelSource> m_job;
    double m_progress = 0;
    QString m_activity;
    std::optional<QString> m_notice;
    std::optional<QString> m_error;
    bool m_confirmAI = false;
    std::optional<QString> m_rendered;

    bool m_loaded = false;
    // Progress reports of an earlier job are dropped.
    quint64 m_attempt = 0;
    // Loading ends when the window closes.
    CancelSource m_loading;
    // Cancelled when the workshop goes, so no task resumes into it.
    CancelSource m_life;
    std::shared_ptr<VideoWorkshop*> m_self;
};

} // namespace molvik
