/*
 * Drives meeting notes from recording through transcription to topics, and also questions, pasted
 * text and edits, with one job at a time. Public calls hand a coroutine to run(), which refuses it
 * while a job or a recording is under way, and runJob() turns what it throws into the message
 * shown. A recording is two jobs, one that starts it and one that saves it; between them no job
 * runs and the clock alone marks the session as busy recording. After a wait the coroutines test
 * the life token before touching members, since the session may be gone, and the job's token for a
 * cancel. Notes go to the store first and then into the list.
 */
#include "meetings/MeetingSession.h"

#include "meetings/MeetingError.h"
#include "meetings/MeetingModel.h"
#include "meetings/MeetingTopics.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "voice/UnicodeText.h"
#include "voice/VoicePreferences.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <exception>

namespace molvik {

namespace {

// The user-facing sentence of whatever a step threw.
QString describe(const std::exception_ptr& failure)
{
    // The exception is thrown again so that its type can pick the wording. The pointer must hold
    // an exception; rethrowing an empty one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const MeetingError& error) {
        return error.message();
    } catch (const MeetingFileError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MeetingCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// What a task threw, or none once it finished (a task cannot return a bare
// exception_ptr: its promise keeps one of its own).
struct Outcome {
    std::exception_ptr failure;
};

// Turns an exception into a value, because co_await is not allowed inside a catch block and
// startJob() has more to wait for after a failure.
template <typename T> QCoro::Task<Outcome> outcomeOf(QCoro::Task<T> task)
{
    Outcome outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

QString firstGraphemes(const QString& text, qsizetype limit)
{
    // Counts whole graphemes and not UTF-16 units, so the cut never splits an emoji or a letter
    // from its accent.
    const QList<QStringView> all = text::graphemes(text);
    if (all.size() <= limit)
        return text;
    QString kept;
    for (qsizetype i = 0; i < limit; ++i)
        kept += all[i];
    return kept;
}

// Every line break a pasted text may hold: LF, CR, CR LF, VT, FF, NEL, LS, PS.
QStringList pastedLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            // Empty pieces are left out, so CR LF acts as one break and blank lines vanish: "a",
            // CR LF, LF, "b" gives just "a" and "b".
            if (!current.isEmpty())
                lines.append(current);
            current.clear();
            break;
        default:
            current += c;
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

QString underscored(QString id)
{
    // Brings ids such as "en-GB" into the form of QLocale::name(), "en_GB", so that the two can be
    // compared.
    return id.replace(QLatin1Char('-'), QLatin1Char('_'));
}

// The entry the user's first language picks: the same locale, else the bare
// language, else the first of the same language.
std::optional<QString> preferredAmong(const QStringList& languages, const QString& preferred)
{
    if (preferred.isEmpty())
        return std::nullopt;
    // "en-Latn-GB" is the locale "en_GB".
    const QString wanted = QLocale(preferred).name();
    const QString language = wanted.section(QLatin1Char('_'), 0, 0);
    // Three passes, from exact to loose. For "en_GB" and the list "en-US", "en", the second pass
    // picks "en" although "en-US" stands first; with only "en-US" and "fr-FR", the third pass
    // picks "en-US".
    for (const QString& id : languages)
        if (underscored(id).compare(wanted, Qt::CaseInsensitive) == 0)
            return id;
    for (const QString& id : languages)
        if (underscored(id).compare(language, Qt::CaseInsensitive) == 0)
            return id;
    for (const QString& id : languages)
        if (underscored(id).section(QLatin1Char('_'), 0, 0).compare(language, Qt::CaseInsensitive) == 0)
            return id;
    return std::nullopt;
}

} // namespace

// --- The clock ---

void MeetingElapsedClock::toggle(const QDateTime& at)
{
    if (!started)
        return;
    // The first call marks the pause, the next one ends it and adds its length to `omitted`:
    // paused at 10:00:00 and resumed at 10:00:30 adds 30 seconds.
    if (!pausedAt) {
        pausedAt = at;
        return;
    }
    const double pause = static_cast<double>(pausedAt->msecsTo(at)) / 1000.0;
    // These are wall times, so setting the system clock back can make a pause negative; such a
    // pause is not counted.
    if (pause > 0)
        omitted += pause;
    pausedAt.reset();
}

// --- Parts ---

MeetingVoice MeetingVoice::shared()
{
    // The preferences are asked again on each call, so a change applies to the next job without
    // rebuilding the session.
    return {
        [] { return VoicePreferences::shared().terms(); },
        [] { return VoicePreferences::shared().useModel(); },
    };
}

// --- The session ---

MeetingSession::MeetingSession(MeetingStore store, RecorderFactory makeRecorder, Clock& clock, UserDefaults& defaults,
                               MeetingSessionParts parts, QObject* parent)
    : Observable(parent),
      m_language(parts.locale.name()),
      m_store(std::move(store)),
      m_makeRecorder(std::move(makeRecorder)),
      m_time(clock),
      m_defaults(defaults),
      m_parts(std::move(parts))
{
    // Guarantees that a model object exists, because the analysis jobs pass on its plain pointer
    // without a test.
    if (!m_parts.model)
        m_parts.model = std::make_shared<NoMeetingLanguageModel>();
}

// Coroutines and queued progress reports may outlive the session. Clearing the shared pointer
// silences the reports, the life token keeps resumed coroutines away from the members, and
// cancelling the job lets its work end early.
MeetingSession::~MeetingSession()
{
    *m_self = nullptr;
    m_life.cancel();
    m_meter.reset();
    if (m_work)
        m_work->cancel();
}

double MeetingSession::elapsed(const QDateTime& at) const
{
    if (!m_clock.started)
        return 0;
    // During a pause the end is the moment of pausing, so the time stands still. Started at
    // 10:00:00 with 30 seconds omitted, 10:02:00 gives 90 seconds. A clock set back is held at 0.
    const QDateTime& end = m_clock.pausedAt ? *m_clock.pausedAt : at;
    const double seconds = static_cast<double>(m_clock.started->msecsTo(end)) / 1000.0 - m_clock.omitted;
    return seconds > 0 ? seconds : 0;
}

// --- The job runner ---

void MeetingSession::run(const QString& activity, bool cancel, Job body)
{
    // A refused body is dropped without a message. The running clock counts as well, so nothing
    // can start during a recording until stopWith() has cleared it.
    if (m_work || m_clock.started)
        return;
    const MeetingWork work;
    setActivity(activity);
    setProgress(0);
    setCancellable(cancel);
    setAnswer(std::nullopt);
    set(m_work, std::optional<MeetingWork>(work));
    // The task is not kept: a QCoro task starts at once and runs on by itself. That is why the
    // job's state is set before this call, and why the body is passed by value.
    runJob(std::move(body), work);
}

QCoro::Task<> MeetingSession::runJob(Job body, MeetingWork work)
{
    // Both tokens are copied out before the wait, so they can still be asked after the session has
    // been destroyed.
    const CancelToken life = m_life.token();
    const CancelToken cancel = work.token();
    std::exception_ptr failure;
    try {
        co_await body(cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.cancelled())
        co_return;
    // A cancelled job ends quietly, whether it threw MeetingCancelled or failed in some other way
    // after the cancel.
    if (failure && !cancel.cancelled() && !isCancellation(failure))
        setMessage(describe(failure));
    // Reached after success, failure and cancel alike, so the session becomes idle again and the
    // note can be edited.
    m_jobNote.reset();
    setActivity(std::nullopt);
    set(m_work, std::optional<MeetingWork>());
    setCancellable(false);
}

void MeetingSession::save(const MeetingNote& note)
{
    // The store comes first: if it throws, the list stays as it was. An earlier version with the
    // same id is then replaced and the list sorted newest first, with equal times keeping their
    // order.
    m_store.save(note);
    QList<MeetingNote> next = m_notes;
    next.removeIf([&](const MeetingNote& n) { return n.id == note.id; });
    next.append(note);
    std::stable_sort(next.begin(), next.end(),
                     [](const MeetingNote& a, const MeetingNote& b) { return a.created > b.created; });
    setNotes(std::move(next));
}

void MeetingSession::show(const MeetingNote& note)
{
    setSelected(note);
    setAnswer(std::nullopt);
    setQuery(QString());
}

void MeetingSession::forget(const MeetingNote& note)
{
    QList<MeetingNote> next = m_notes;
    next.removeIf([&](const MeetingNote& n) { return n.id == note.id; });
    setNotes(std::move(next));
}

bool MeetingSession::holds(const MeetingNote& note) const
{
    // The draft covers the note while it is being recorded, the job's note while a job works on
    // it.
    return (m_draft && m_draft->id == note.id) || m_jobNote == note.id;
}

std::optional<QUrl> MeetingSession::recording(const MeetingNote& note) const
{
    const std::optional<QString> path = m_store.recording(note);
    if (!path || !QFileInfo::exists(*path))
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

QCoro::Task<> MeetingSession::loadLanguages()
{
    if (!m_languages.isEmpty())
        co_return;
    const CancelToken life = m_life.token();
    if (!m_parts.transcription)
        co_return;
    const std::shared_ptr<MeetingTranscription> transcription = m_parts.transcription;
    const QStringList answer = co_await transcription->availableLanguages();
    // Tested again after the wait, since a second call may have filled the list meanwhile; the
    // first answer stays.
    if (life.cancelled() || !m_languages.isEmpty() || answer.isEmpty())
        co_return;
    setLanguages(answer);
    const std::optional<QString> stored = m_defaults.string(kLanguageKey);
    // A stored choice counts only while it is still offered. After it come the user's first
    // interface language and then the first entry of the list.
    if (stored && answer.contains(*stored)) {
        setLanguage(*stored);
        co_return;
    }
    if (const auto preferred = preferredAmong(answer, m_parts.locale.uiLanguages().value(0))) {
        setLanguage(*preferred);
        co_return;
    }
    setLanguage(answer.first());
}

// --- Recording ---

QString MeetingSession::defaultTitle() const
{
    return QStringLiteral("Meeting · ") + text::mediumDateShortTime(m_time.wallNow(), m_parts.locale);
}

void MeetingSession::start(std::optional<QString> title)
{
    if (busy())
        return;
    m_startupWarning.reset();
    const QString normalised =
        firstGraphemes(text::whitespaceWords(title.value_or(QString())).join(QLatin1Char(' ')), kTitleLimit);
    // Copied now, so the note's extension and the recorder's mode agree even if the option changes
    // before the job is done.
    const bool includeApps = m_includeApps;
    run(kStarting, false,
        [this, normalised, includeApps](CancelToken cancel) { return startJob(normalised, includeApps, cancel); });
}

QCoro::Task<> MeetingSession::startJob(QString title, bool includeApps, CancelToken cancel)
{
    const CancelToken life = m_life.token();
    MeetingNote note;
    note.created = m_time.wallNow();
    note.title = title.isEmpty() ? defaultTitle() : title;
    // Has to match the kind of file that the recorder writes for this mode;
    // MeetingRecorder::repair() also goes by the suffix.
    note.recordingExtension = includeApps ? QStringLiteral("mov") : QStringLiteral("m4a");
    const std::optional<QString> file = m_store.recording(note);
    if (!file)
        co_return;
    const std::shared_ptr<MeetingAudioRecording> recorder = m_makeRecorder ? m_makeRecorder() : nullptr;
    if (!recorder)
        throw MeetingError(MeetingRecorder::kUnavailable);
    const QPointer<MeetingSession> self(this);
    // Set before the start, because sound can already fail while start() is running. The guarded
    // pointer makes a late report harmless once the session is gone.
    recorder->setInterrupted([self](const QString& sentence) {
        if (self)
            self->interrupted(sentence);
    });
    // Saved before any sound is written, so a recording cut off by a crash still has a note
    // through which recoverTakes() finds its file.
    save(note);
    m_jobNote = note.id;

    const Outcome started = co_await outcomeOf(recorder->start(*file, includeApps, cancel));
    std::exception_ptr failure = started.failure;
    if (life.cancelled())
        co_return;
    // Cut short while starting: what was written stays, unprocessed.
    const bool cutShort = !failure && m_startupWarning;
    // interrupted() left its sentence because the clock was not running yet. The callback is
    // removed first, then the recorder is stopped so that the file is finished.
    if (cutShort) {
        recorder->setInterrupted({});
        const Outcome stopped = co_await outcomeOf(recorder->stop());
        failure = stopped.failure;
        if (life.cancelled())
            co_return;
    }
    if (failure) {
        // The note survives a failed start only if a file exists; the error is then passed on for
        // runJob() to show.
        keepOnlyWithFile(note, *file);
        std::rethrow_exception(failure);
    }
    if (cutShort) {
        setMessage(m_startupWarning);
        co_return;
    }
    // From here the recording belongs to the session. The job ends right after this, and the
    // running clock takes over as the sign that the session is busy.
    m_recorder = recorder;
    m_draft = note;
    setClock({m_time.wallNow(), std::nullopt, 0});
    startMeter();
}

void MeetingSession::keepOnlyWithFile(const MeetingNote& note, const QString& file)
{
    if (QFileInfo::exists(file))
        return;
    try {
        m_store.remove(note);
    } catch (...) {
        // Listed or not, the note goes with the file it never had.
    }
    forget(note);
}

void MeetingSession::interrupted(const QString& sentence)
{
    // Before the clock runs, startJob() is still waiting and will pick the sentence up. Afterwards
    // the recording is stopped here, with the sentence as its warning.
    if (!m_clock.started) {
        m_startupWarning = sentence;
        return;
    }
    stop(sentence);
}

void MeetingSession::togglePause()
{
    if (!m_recorder || !m_clock.started || m_work)
        return;
    try {
        // The recorder goes first and the clock follows only if it agreed, so the shown time
        // matches what is recorded. If it refuses, the recording is stopped and saved with the
        // reason as the warning.
        m_recorder->setPaused(!m_clock.paused());
    } catch (...) {
        stop(describe(std::current_exception()));
        return;
    }
    MeetingElapsedClock next = m_clock;
    next.toggle(m_time.wallNow());
    setClock(next);
    if (m_clock.paused())
        stopMeter();
    else
        startMeter();
}

void MeetingSession::stop(std::optional<QString> warning)
{
    stopWith(std::move(warning), !m_quitting);
}

void MeetingSession::stopWith(std::optional<QString> warning, bool thenProcess)
{
    if (!m_recorder || !m_draft || m_work)
        return;
    stopMeter();
    // The clock has to be cleared before run(), which turns down any job while it is running.
    setClock({});
    const std::shared_ptr<MeetingAudioRecording> recorder = m_recorder;
    const MeetingNote note = *m_draft;
    run(kSaving, false, [this, recorder, note, warning, thenProcess](CancelToken cancel) {
        return stopJob(recorder, note, warning, thenProcess, cancel);
    });
}

void MeetingSession::finishForQuit()
{
    // Stays set, so a save already in progress skips transcription when it reaches its own test.
    // Saving is not cancellable and is left to complete.
    m_quitting = true;
    if (m_clock.started) {
        stopWith(std::nullopt, false);
        return;
    }
    // Transcription or topics are cut short; the note keeps its recording.
    if (m_work && m_cancellable)
        m_work->cancel();
}

QCoro::Task<> MeetingSession::stopJob(std::shared_ptr<MeetingAudioRecording> recorder, MeetingNote note,
                                      std::optional<QString> warning, bool thenProcess, CancelToken cancel)
{
    const CancelToken life = m_life.token();
    // Names the note before the draft is let go, so holds() protects it without a gap.
    m_jobNote = note.id;
    m_recorder.reset();
    m_draft.reset();
    recorder->setInterrupted({});
    const std::optional<QString> finished = co_await recorder->stop();
    if (life.cancelled())
        co_return;
    // The reason for the stop takes precedence over the recorder's own warning about the finished
    // file; only one of them is shown.
    if (warning)
        setMessage(warning);
    else if (finished)
        setMessage(finished);
    show(note);
    // The quit flag is read again here because it may have been set while the recorder was
    // finishing.
    if (!thenProcess || m_quitting)
        co_return;
    if (m_languages.isEmpty()) {
        co_await loadLanguages();
        if (life.cancelled())
            co_return;
    }
    const std::optional<QUrl> file = recording(note);
    if (!file || m_languages.isEmpty())
        co_return;
    // The recording is safely on disk by now, so from here the job may be cancelled without losing
    // sound.
    setCancellable(true);
    co_await process(*file, note, cancel);
}

void MeetingSession::startMeter()
{
    m_meter = std::make_unique<CancelSource>();
    meterLoop(m_meter->token());
}

void MeetingSession::stopMeter()
{
    m_meter.reset();
    setLevel(0);
}

QCoro::Task<> MeetingSession::meterLoop(CancelToken token)
{
    const CancelToken life = m_life.token();
    // The tokens stand first on purpose: after the sleep the session may be gone, and a cancelled
    // life token ends the test before a member is read.
    while (!token.cancelled() && !life.cancelled() && !m_clock.paused() && m_recorder) {
        float raw = m_recorder->readLevel();
        if (!std::isfinite(raw))
            raw = 0;
        // The level moves a share of the way to the new reading: 62 percent when rising, so from 0
        // towards 1 it goes 0.62, then about 0.86; 22 percent when falling, so from 1 towards 0 it
        // goes 0.78, then about 0.61.
        float l = m_level;
        // Rising follows quickly, falling slowly.
        l += (raw - l) * (l < raw ? 0.62f : 0.22f);
        // Falling by shares would take very long to reach zero, so a tiny remainder is cut to 0.
        setLevel(l < 0.001f ? 0.0f : std::min(l, 1.0f));
        auto slept = m_time.sleepContinuous(kMeterInterval, token);
        co_await std::move(slept);
    }
}

// --- Processing ---

MeetingTranscription::Progress MeetingSession::stage(const QString& activity, const QString& reported)
{
    setActivity(activity);
    // Each stage gets a new number, and a report that carries an older one is ignored.
    const int stage = ++m_stage;
    // Reports may come from any thread and after the stage: each hops to the
    // main thread and is dropped once the session or the stage has moved on.
    const std::shared_ptr<MeetingSession*> self = m_self;
    return [self, stage, reported](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, stage, reported, fraction] {
                // Read on the main thread, where the destructor clears it, so the test and the use
                // cannot be split by the session's end.
                MeetingSession* session = *self;
                if (!session || session->m_stage != stage || !session->m_work)
                    return;
                session->setProgress(fraction);
                // The first report replaces the opening activity, for example from preparing
                // speech to transcribing.
                session->setActivity(reported);
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<> MeetingSession::process(QUrl file, MeetingNote note, CancelToken cancel)
{
    const CancelToken life = m_life.token();
    m_jobNote = note.id;
    const MeetingTranscription::Progress progress = stage(kPreparingSpeech, kTranscribing);
    // Copied so that a new choice during the transcription does not affect it; the language used
    // is also stored for the next launch.
    const QString language = m_language;
    m_defaults.setString(kLanguageKey, language);
    const QStringList terms = m_parts.voice.terms ? m_parts.voice.terms() : QStringList();
    if (!m_parts.transcription)
        throw MeetingError(MeetingTranscription::kUnavailable);
    const std::shared_ptr<MeetingTranscription> transcription = m_parts.transcription;
    QList<MeetingNote::Line> lines = co_await transcription->transcribe(file, language, terms, true, progress, cancel);
    if (life.cancelled())
        co_return;
    // A cancelled transcription may return instead of throwing, so its lines are discarded here
    // before they reach the note.
    if (cancel.cancelled())
        throw MeetingCancelled();
    note.transcript = std::move(lines);
    // Saved before the topics are made: if that step fails or is cancelled, the transcript is
    // already kept.
    save(note);
    show(note);
    co_await summarize(note, cancel);
}

QCoro::Task<> MeetingSession::summarize(MeetingNote note, CancelToken cancel)
{
    const CancelToken life = m_life.token();
    m_jobNote = note.id;
    const MeetingTranscription::Progress progress = stage(kOrganizing, kOrganizing);
    setProgress(0);
    const bool useModel = m_parts.voice.useModel && m_parts.voice.useModel();
    const std::shared_ptr<MeetingLanguageModel> model = m_parts.model;
    QList<MeetingNote::Topic> topics =
        co_await MeetingAnalysis::summarize(note.transcript, useModel, progress, cancel, model.get());
    if (life.cancelled())
        co_return;
    if (cancel.cancelled())
        throw MeetingCancelled();
    note.topics = std::move(topics);
    save(note);
    show(note);
}

// --- Notes ---

QCoro::Task<> MeetingSession::load()
{
    const CancelToken life = m_life.token();
    try {
        MeetingStore::Loaded loaded = m_store.load();
        setNotes(std::move(loaded.notes));
        // Notes that cannot be read raise a message but do not keep the others from being listed.
        if (loaded.unreadable > 0)
            setMessage(kUnreadable);
    } catch (...) {
        setMessage(describe(std::current_exception()));
    }
    co_await loadLanguages();
}

QCoro::Task<> MeetingSession::recoverTakes()
{
    const CancelToken life = m_life.token();
    QStringList recordings;
    try {
        // Gathers the notes' recordings that exist on disk; whether one needs repair is decided
        // file by file in repairUnfinished().
        for (const MeetingNote& note : m_store.load().notes)
            if (const auto file = m_store.recording(note); file && QFileInfo::exists(*file))
                recordings << *file;
    } catch (...) {
        co_return; // the sheet says why when it reads the folder
    }
    if (recordings.isEmpty())
        co_return;
    // Named, not a temporary of the co_await: the compiler would destroy
    // the task's list twice.
    QFuture<QStringList> running =
        QtConcurrent::run([recordings] { return MeetingRecorder::repairUnfinished(recordings); });
    const QStringList repaired = co_await running;
    if (life.cancelled() || repaired.isEmpty())
        co_return;
    try {
        setNotes(m_store.load().notes);
    } catch (...) {
    }
}

void MeetingSession::open(const QUrl& file, std::optional<QString> title, std::optional<MeetingNote> retry)
{
    MeetingNote note;
    // A retry keeps the note's id, so saving replaces that note instead of adding another.
    if (retry) {
        note = *retry;
    } else {
        note.created = m_time.wallNow();
        if (title) {
            note.title = *title;
        } else {
            // Our own recordings are named by their note's id.
            const QString name = QFileInfo(file.path()).completeBaseName();
            // A UUID without braces has 36 characters. The length test is needed because
            // fromString() also accepts the form with braces, which has 38. A name like "standup"
            // gives a null id and is used as the title.
            const QUuid id = QUuid::fromString(name);
            note.title = !id.isNull() && name.size() == 36
                             ? QStringLiteral("Meeting · ") + text::numericDateShortTime(note.created, m_parts.locale)
                             : name;
        }
    }
    run(kPreparingAudio, true, [this, file, note](CancelToken cancel) { return process(file, note, cancel); });
}

void MeetingSession::pasted(const QString& text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return;
    MeetingNote note;
    note.created = m_time.wallNow();
    note.title = firstGraphemes(trimmed, kPastedTitleLimit);
    for (const QString& line : pastedLines(trimmed))
        note.transcript.append({0, line});
    // The text is passed on as a finished transcript, so this job skips transcription and goes
    // straight to saving and topics.
    run(kSavingTranscript, true, [this, note](CancelToken cancel) { return pastedJob(note, cancel); });
}

QCoro::Task<> MeetingSession::pastedJob(MeetingNote note, CancelToken cancel)
{
    m_jobNote = note.id;
    // Saved first, so the pasted text is kept even when making the topics fails or is cancelled.
    save(note);
    show(note);
    co_await summarize(note, cancel);
}

void MeetingSession::rename(const MeetingNote& note, const QString& title)
{
    const QString kept = firstGraphemes(text::trimmed(title), kTitleLimit);
    if (kept.isEmpty())
        return;
    // A running job works on its own copy of the note, and its next save would overwrite the new
    // title.
    if (holds(note)) {
        setMessage(kNoteInUse);
        return;
    }
    MeetingNote renamed = note;
    renamed.title = kept;
    try {
        save(renamed);
    } catch (...) {
        setMessage(describe(std::current_exception()));
        return;
    }
    setSelected(renamed);
}

void MeetingSession::remove(const MeetingNote& note)
{
    // Refused for the same reason as renaming: a later save by the job would bring the removed
    // note back.
    if (holds(note)) {
        setMessage(kNoteInUse);
        return;
    }
    try {
        // The list and the selection change only after the store has removed the note, so a
        // failure leaves it visible.
        m_store.remove(note);
    } catch (...) {
        setMessage(describe(std::current_exception()));
        return;
    }
    forget(note);
    setSelected(std::nullopt);
    setAnswer(std::nullopt);
    setQuery(QString());
}

void MeetingSession::ask()
{
    const QString question = m_query;
    // The selected note alone, or all notes when none is selected, copied now so that later edits
    // do not change what is searched.
    const QList<MeetingNote> scope = m_selected ? QList<MeetingNote>{*m_selected} : m_notes;
    if (text::trimmed(question).isEmpty())
        return;
    run(kSearching, true, [this, question, scope](CancelToken cancel) { return askJob(question, scope, cancel); });
}

QCoro::Task<> MeetingSession::askJob(QString question, QList<MeetingNote> scope, CancelToken cancel)
{
    const CancelToken life = m_life.token();
    const bool useModel = m_parts.voice.useModel && m_parts.voice.useModel();
    const std::shared_ptr<MeetingLanguageModel> model = m_parts.model;
    MeetingAnswer found = co_await MeetingAnalysis::answer(question, scope, useModel, cancel, model.get());
    if (life.cancelled())
        co_return;
    if (cancel.cancelled())
        throw MeetingCancelled();
    // The user typed on meanwhile: the answer is for another question.
    if (m_query == question)
        setAnswer(std::move(found));
}

QList<MeetingNote> MeetingSession::matches() const
{
    const QString wanted = text::trimmed(m_query);
    QList<MeetingNote> found;
    for (const MeetingNote& note : m_notes)
        if (note.matches(wanted))
            found.append(note);
    return found;
}

void MeetingSession::refresh(const MeetingNote& note)
{
    // Makes the topics again from the transcript the note already has; the recording is not
    // transcribed a second time.
    run(kOrganizing, true, [this, note](CancelToken cancel) { return summarize(note, cancel); });
}

} // namespace molvik
