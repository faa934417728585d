#pragma once

#include "meetings/MeetingAnswers.h"
#include "meetings/MeetingNote.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingTranscription.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class Clock;
class MeetingLanguageModel;
class UserDefaults;

// The pausable clock of a meeting recording: when it started, when the
// current pause began, and the length of the pauses that have ended.
struct MeetingElapsedClock {
    std::optional<QDateTime> started;
    std::optional<QDateTime> pausedAt;
    double omitted = 0;

    bool paused() const { return pausedAt.has_value(); }
    // Pauses, or resumes counting the pause; nothing without a start. A
    // resume dated before its pause adds nothing.
    void toggle(const QDateTime& at);
    bool operator==(const MeetingElapsedClock&) const = default;
};

// An answer to a question over the notes, with its numbered sources.
using MeetingAnswer = MeetingAnalysis::Answer;

// The handle of the running job; cancelling it stops the job at its next
// wait. Two handles are equal when they are the same job.
class MeetingWork {
public:
    MeetingWork() : m_source(std::make_shared<CancelSource>()) {}
    void cancel() const { m_source->cancel(); }
    CancelToken token() const { return m_source->token(); }
    bool operator==(const MeetingWork& other) const { return m_source == other.m_source; }

private:
    std::shared_ptr<CancelSource> m_source;
};

// The two voice settings the session reads each time it needs them.
struct MeetingVoice {
    std::function<QStringList()> terms;
    std::function<bool()> useModel;

    // The application's voice settings.
    static MeetingVoice shared();
};

// What a session is made with besides its folder and recorders; tests
// replace any of them.
struct MeetingSessionParts {
    // None: no language is offered and nothing can be transcribed.
    std::shared_ptr<MeetingTranscription> transcription;
    // None: this system's, which is unavailable.
    std::shared_ptr<MeetingLanguageModel> model;
    MeetingVoice voice = MeetingVoice::shared();
    // The user's locale: the first language, default titles and dates.
    QLocale locale = QLocale();
};

// The one meeting model of the application: the saved notes and the one
// selected, the search text and its answer, the message line, the
// transcription languages, the call-audio choice, the one job that may run
// at a time, and the meeting being recorded (clock, level, recorder).
// Main thread only. A request for a job while one runs or a meeting is
// recorded is dropped; busy() tells the rest of the application.
class MeetingSession : public Observable {
    Q_OBJECT
public:
    using RecorderFactory = MeetingRecorderFactory;

    static inline const QString kLanguageKey = QStringLiteral("meetingLanguage");
    // The activity texts of the jobs.
    static inline const QString kStarting = QStringLiteral("Starting audio…");
    static inline const QString kSaving = QStringLiteral("Saving audio…");
    static inline const QString kPreparingSpeech = QStringLiteral("Preparing on-device speech…");
    static inline const QString kTranscribing = QStringLiteral("Transcribing…");
    static inline const QString kOrganizing = QStringLiteral("Organizing topics…");
    static inline const QString kPreparingAudio = QStringLiteral("Preparing audio…");
    static inline const QString kSavingTranscript = QStringLiteral("Saving transcript…");
    static inline const QString kSearching = QStringLiteral("Searching meeting notes…");
    static inline const QString kUnreadable =
        QStringLiteral("Some notes couldn’t be read. Their files were left in place.");
    // A rename or deletion of the note a job or the recording still holds
    // would be undone by its next save.
    static inline const QString kNoteInUse =
        QStringLiteral("This note is still being recorded or processed. Try again when it’s done.");
    static constexpr int kTitleLimit = 120;
    static constexpr int kPastedTitleLimit = 48;
    static constexpr std::chrono::milliseconds kMeterInterval{33};

    // Touches neither the disk nor a recorder. A factory that makes no
    // recorder cannot record.
    MeetingSession(MeetingStore store, RecorderFactory makeRecorder, Clock& clock, UserDefaults& defaults,
                   MeetingSessionParts parts = {}, QObject* parent = nullptr);
    ~MeetingSession() override;

    // --- Shown state ---

    // Every saved note, newest first.
    const QList<MeetingNote>& notes() const { return m_notes; }
    void setNotes(QList<MeetingNote> value) { set(m_notes, std::move(value)); }
    const std::optional<MeetingNote>& selected() const { return m_selected; }
    void setSelected(std::optional<MeetingNote> value) { set(m_selected, std::move(value)); }
    // The note the notes window asks to confirm deleting; only it sets this.
    const std::optional<MeetingNote>& pendingDeletion() const { return m_pendingDeletion; }
    void setPendingDeletion(std::optional<MeetingNote> value) { set(m_pendingDeletion, std::move(value)); }
    // The search text, also the question ask() answers.
    const QString& query() const { return m_query; }
    void setQuery(const QString& value) { set(m_query, value); }
    const std::optional<MeetingAnswer>& answer() const { return m_answer; }
    void setAnswer(std::optional<MeetingAnswer> value) { set(m_answer, std::move(value)); }
    // The last failure or warning, one sentence.
    const std::optional<QString>& message() const { return m_message; }
    void setMessage(std::optional<QString> value) { set(m_message, std::move(value)); }
    // The transcription languages, loaded once; the chosen one.
    const QStringList& languages() const { return m_languages; }
    void setLanguages(QStringList value) { set(m_languages, std::move(value)); }
    const QString& language() const { return m_language; }
    void setLanguage(const QString& value) { set(m_language, value); }
    // Record the other apps' sound with the microphone.
    bool includeApps() const { return m_includeApps; }
    void setIncludeApps(bool value) { set(m_includeApps, value); }
    // The share done of the running job's stage; 0 when not measured.
    double progress() const { return m_progress; }
    void setProgress(double value) { set(m_progress, value); }
    // Set exactly while a job runs.
    const std::optional<QString>& activity() const { return m_activity; }
    void setActivity(std::optional<QString> value) { set(m_activity, std::move(value)); }
    const MeetingElapsedClock& clock() const { return m_clock; }
    void setClock(MeetingElapsedClock value) { set(m_clock, std::move(value)); }
    // The smoothed input level from 0 to 1 while recording.
    float level() const { return m_level; }
    void setLevel(float value) { set(m_level, value); }
    bool cancellable() const { return m_cancellable; }
    void setCancellable(bool value) { set(m_cancellable, value); }

    const MeetingStore& store() const { return m_store; }
    // The running job, to cancel it; none when idle.
    const std::optional<MeetingWork>& work() const { return m_work; }

    // A job runs, or a meeting is recorded or paused.
    bool busy() const { return m_activity.has_value() || m_clock.started.has_value(); }

    // --- Recording ---

    // Starts a meeting unless busy: a draft note saved before any audio,
    // then the recorder. An absent or blank title gives the default one.
    virtual void start(std::optional<QString> title);
    // Pauses a recorded meeting or resumes a paused one.
    virtual void togglePause();
    // Stops the meeting and processes its recording; the warning, when
    // given, is the sentence shown once the file is finished.
    virtual void stop(std::optional<QString> warning);
    // Seconds recorded at that moment, pauses left out; 0 with no meeting.
    double elapsed(const QDateTime& at) const;
    // A quit that cannot wait: the meeting's file is finished and its note
    // kept as it is, and any processing is cancelled. The note's recording
    // can be transcribed later.
    void finishForQuit();

    // --- Notes ---

    // Reads the folder into notes, then loads the languages. Never fails;
    // not a job.
    QCoro::Task<> load();
    // At start, before anything records: the recordings a recorder that
    // died left fragmented are put in order on a worker thread (to their
    // last whole fragment), and the notes are read again to list them.
    // Not a job; never fails.
    QCoro::Task<> recoverTakes();
    // Transcribes an audio or video file into a new note, or a note's own
    // recording into that note (retry).
    void open(const QUrl& file, std::optional<QString> title = std::nullopt,
              std::optional<MeetingNote> retry = std::nullopt);
    // Saves a pasted transcript as a note and makes its topics.
    void pasted(const QString& text);
    // Saves at once; a blank title changes nothing.
    void rename(const MeetingNote& note, const QString& title);
    // Deletes the note and its recording at once.
    void remove(const MeetingNote& note);
    // Answers query about the selected note, or all notes.
    void ask();
    // The notes that contain the trimmed query, in list order.
    QList<MeetingNote> matches() const;
    // Makes the note's topics again.
    void refresh(const MeetingNote& note);

    // --- Shared queries ---

    // The note's recording when its file exists.
    std::optional<QUrl> recording(const MeetingNote& note) const;
    // Fills languages once and chooses language. Never fails.
    virtual QCoro::Task<> loadLanguages();

protected:
    // The one-job runner: drops the job while busy.
    using Job = std::function<QCoro::Task<>(CancelToken)>;
    void run(const QString& activity, bool cancel, Job body);
    // Writes the note and puts it in place in notes.
    void save(const MeetingNote& note);

private:
    QCoro::Task<> runJob(Job body, MeetingWork work);
    QCoro::Task<> startJob(QString title, bool includeApps, CancelToken cancel);
    QCoro::Task<> stopJob(std::shared_ptr<MeetingAudioRecording> recorder, MeetingNote note,
                          std::optional<QString> warning, bool thenProcess, CancelToken cancel);
    // Transcription, then topics, each saved and selected.
    QCoro::Task<> process(QUrl file, MeetingNote note, CancelToken cancel);
    QCoro::Task<> summarize(MeetingNote note, CancelToken cancel);
    QCoro::Task<> pastedJob(MeetingNote note, CancelToken cancel);
    QCoro::Task<> askJob(QString question, QList<MeetingNote> scope, CancelToken cancel);
    QCoro::Task<> meterLoop(CancelToken token);
    // Enters a stage of the job: its activity, and the progress reports that
    // belong to it, shown under reported.
    MeetingTranscription::Progress stage(const QString& activity, const QString& reported);
    void interrupted(const QString& sentence);
    void startMeter();
    void stopMeter();
    void stopWith(std::optional<QString> warning, bool thenProcess);
    void forget(const MeetingNote& note);
    // After a failed start: the note goes unless the recorder left a file.
    void keepOnlyWithFile(const MeetingNote& note, const QString& file);
    bool holds(const MeetingNote& note) const;
    void show(const MeetingNote& note);
    QString defaultTitle() const;

    QList<MeetingNote> m_notes;
    std::optional<MeetingNote> m_selected;
    std::optional<MeetingNote> m_pendingDeletion;
    QString m_query;
    std::optional<MeetingAnswer> m_answer;
    std::optional<QString> m_message;
    QStringList m_languages;
    QString m_language;
    bool m_includeApps = false;
    double m_progress = 0;
    std::optional<QString> m_activity;
    MeetingElapsedClock m_clock;
    float m_level = 0;
    bool m_cancellable = false;

    MeetingStore m_store;
    std::optional<MeetingWork> m_work;
    RecorderFactory m_makeRecorder;
    std::shared_ptr<MeetingAudioRecording> m_recorder;
    // The level meter's loop.
    std::unique_ptr<CancelSource> m_meter;
    std::optional<QString> m_startupWarning;
    std::optional<MeetingNote> m_draft;
    // The note a job is working on, which rename and delete leave alone.
    std::optional<QUuid> m_jobNote;
    // An outside quit: recordings are finished but not processed.
    bool m_quitting = false;

    Clock& m_time;
    UserDefaults& m_defaults;
    MeetingSessionParts m_parts;
    // Every task of the session's own life.
    CancelSource m_life;
    // Read on the main thread by late progress reports; none once destroyed.
    std::shared_ptr<MeetingSession*> m_self = std::make_shared<MeetingSession*>(this);
    int m_stage = 0;
};

} // namespace molvik
