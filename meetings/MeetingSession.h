#pragma once

#include "meetings/MeetingAnswers.h"
#include "meetings/MeetingNote.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace molvik {

// The pausable clock of a meeting recording.
struct MeetingElapsedClock {
    std::optional<QDateTime> started;
    std::optional<QDateTime> pausedAt;
    double omitted = 0;
    bool paused() const { return pausedAt.has_value(); }
    bool operator==(const MeetingElapsedClock&) const = default;
};

// An answer to a question over the notes, with its numbered sources.
using MeetingAnswer = MeetingAnalysis::Answer;

// The meeting session behind the meeting panel and the notes view. No
// meeting can be recorded yet: a start ends at once with a message, and
// with nothing recording, pausing and stopping do nothing.
class MeetingSession : public Observable {
    Q_OBJECT
public:
    static inline const QString kUnavailable = QStringLiteral("Meeting recording is not available yet.");
    static inline const QString kStarting = QStringLiteral("Starting audio…");

    using Observable::Observable;

    // Does nothing while busy; otherwise runs the start job, which fails
    // here, leaving its reason in message().
    virtual void start(std::optional<QString> title)
    {
        (void)title;
        if (busy())
            return;
        setActivity(kStarting);
        setMessage(kUnavailable);
        setActivity(std::nullopt);
    }
    // Stops a running recording, keeping the warning for its note.
    virtual void stop(std::optional<QString> warning) { (void)warning; }
    // Pauses or resumes a running recording.
    virtual void togglePause() {}
    // The on-device transcription languages: none to load yet.
    virtual QCoro::Task<> loadLanguages() { co_return; }

    // Seconds recorded at that moment.
    double elapsed(const QDateTime& at) const
    {
        if (!m_clock.started)
            return 0;
        const QDateTime& end = m_clock.pausedAt ? *m_clock.pausedAt : at;
        const double seconds = static_cast<double>(m_clock.started->msecsTo(end)) / 1000.0 - m_clock.omitted;
        return seconds > 0 ? seconds : 0;
    }

    bool includeApps() const { return m_includeApps; }
    void setIncludeApps(bool value) { set(m_includeApps, value); }
    const std::optional<QString>& message() const { return m_message; }
    void setMessage(std::optional<QString> value) { set(m_message, std::move(value)); }
    // The input level from 0 to 1 while recording.
    float level() const { return m_level; }
    // The share done of the work after recording; 0 when not measured.
    double progress() const { return m_progress; }

    const std::optional<QString>& activity() const { return m_activity; }
    const std::optional<MeetingAnswer>& answer() const { return m_answer; }
    void setAnswer(std::optional<MeetingAnswer> value) { set(m_answer, std::move(value)); }
    const MeetingElapsedClock& clock() const { return m_clock; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& value) { set(m_query, value); }
    const std::optional<MeetingNote>& selected() const { return m_selected; }
    void setSelected(std::optional<MeetingNote> value) { set(m_selected, std::move(value)); }
    // Written by the meeting recorder and the note processing.
    void setActivity(std::optional<QString> value) { set(m_activity, std::move(value)); }
    void setClock(MeetingElapsedClock value) { set(m_clock, std::move(value)); }
    void setLevel(float value) { set(m_level, value); }
    void setProgress(double value) { set(m_progress, value); }
    // An activity runs or the meeting clock runs.
    bool busy() const { return m_activity.has_value() || m_clock.started.has_value(); }

private:
    std::optional<QString> m_activity;
    std::optional<MeetingAnswer> m_answer;
    MeetingElapsedClock m_clock;
    bool m_includeApps = false;
    std::optional<QString> m_message;
    float m_level = 0;
    double m_progress = 0;
    QString m_query;
    std::optional<MeetingNote> m_selected;
};

} // namespace molvik
