#pragma once

#include "platform/Observable.h"

#include <QDateTime>
#include <QString>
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

// A stored meeting note.
struct MeetingNote {
    QUuid id;
    QString title;
    bool operator==(const MeetingNote&) const = default;
};

// An answer to a question over the notes.
struct MeetingAnswer {
    QString text;
    bool operator==(const MeetingAnswer&) const = default;
};

// The meeting session behind the meeting panel and the notes view. No
// meeting can be recorded yet, so it stays idle.
class MeetingSession : public Observable {
    Q_OBJECT
public:
    using Observable::Observable;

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
    // An activity runs or the meeting clock runs.
    bool busy() const { return m_activity.has_value() || m_clock.started.has_value(); }

private:
    std::optional<QString> m_activity;
    std::optional<MeetingAnswer> m_answer;
    MeetingElapsedClock m_clock;
    QString m_query;
    std::optional<MeetingNote> m_selected;
};

} // namespace molvik
