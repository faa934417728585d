#pragma once

#include "meetings/MeetingModel.h"
#include "meetings/MeetingNote.h"
#include "platform/Cancel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// Questions over the notes: the passages that fit, numbered, and an answer
// citing them when the on-device model may and can be asked.
namespace molvik::MeetingAnalysis {

constexpr int kQuestionLimit = 300;
constexpr int kPassageLimit = 650;
constexpr int kTopicPassageLimit = 480;
constexpr int kMaxMatches = 5;
constexpr int kMaxTopicSources = 6;
constexpr int kCitationLimit = 130;
constexpr int kAnswerTokens = 450;

// One passage of one note.
struct Match {
    QString title;
    QDateTime date;
    // Where the passage begins in that note's recording, and its text.
    MeetingNote::Line line;
    bool operator==(const Match&) const = default;

    // "<title> · <date, abbreviated> · <clock>".
    QString citation(const QLocale& locale = QLocale()) const;
};

struct Answer {
    // The model's answer as it came; none without one.
    std::optional<QString> text;
    // The numbered passages, source 1 first.
    QList<Match> sources;
    bool operator==(const Answer&) const = default;
};

// At most five passages, best first: lines scored by the question's terms in
// them (4 each) and in the note's title (1 each), 8 more for the whole query;
// ties keep the notes' and the lines' order.
QList<Match> find(const QString& query, const QList<MeetingNote>& notes, const QLocale& locale = QLocale());

// What the model is told before the excerpts, and the prompt it reads.
QString answerInstructions();
QString answerPrompt(const QString& question, const QList<Match>& sources, const QLocale& locale = QLocale());

// The passages for the question (trimmed, cut to 300 characters) and, when
// generate is true and model (which may be null) is available, the model's
// answer. Throws MeetingCancelled, and nothing else, once cancel is set.
QCoro::Task<Answer> answer(QString question, QList<MeetingNote> notes, bool generate, CancelToken cancel,
                           MeetingLanguageModel* model);

// The title of the search block's button: "Ask" when an answer can be
// written, else "Find".
QString askTitle(bool useModel, const MeetingLanguageModel* model);

} // namespace molvik::MeetingAnalysis
