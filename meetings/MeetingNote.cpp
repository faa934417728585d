/*
 * Searches, exports and stores a meeting note. Searches run on folded copies of the texts: of()
 * returns the cached set while it still fits the note and the locale and builds a new one
 * otherwise, and the query methods compare against that set. exportText writes plain text with
 * clock() labels, while toJson and fromJson are counterparts that must agree on keys and types.
 */
#include "meetings/MeetingNote.h"

#include "platform/Json.h"
#include "voice/TextSearch.h"
#include "voice/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace molvik {

// One immutable snapshot of a note's folded texts. It is shared between copies of a note, so it
// must not change once it has been stored.
struct MeetingNoteSearch::Folded {
    QString locale;
    // The texts folded, held so that a change to one of them (which makes
    // the note's copy its own) is seen.
    QString titleSource;
    QList<MeetingNote::Topic> topicsSource;
    QList<MeetingNote::Line> transcriptSource;

    QString title;
    QStringList topicTexts; // title and summary of each topic in turn
    // Needs no source of its own: actions() reads the topics alone, which topicsSource covers.
    QStringList actions;
    QStringList lines;

    // Compares buffer addresses and sizes, not contents, so the check costs the same for a long
    // transcript as for a short one. Since the sources are held here, their buffers cannot be
    // freed and reused at the same address. Equal texts in other buffers merely cause a rebuild.
    bool madeFrom(const MeetingNote& note, const QString& localeName) const
    {
        return locale == localeName && titleSource.constData() == note.title.constData() &&
               titleSource.size() == note.title.size() && topicsSource.constData() == note.topics.constData() &&
               topicsSource.size() == note.topics.size() &&
               transcriptSource.constData() == note.transcript.constData() &&
               transcriptSource.size() == note.transcript.size();
    }
};

std::shared_ptr<const MeetingNoteSearch::Folded> MeetingNoteSearch::of(const MeetingNote& note,
                                                                      const QLocale& locale) const
{
    const QString localeName = locale.bcp47Name();
    // Works on its own reference, so the set stays alive even if another search stores a new one
    // meanwhile. Two searches at once may both build; the last store stays and both results are
    // valid.
    std::shared_ptr<const Folded> folded = m_folded.load();
    if (folded && folded->madeFrom(note, localeName))
        return folded;
    auto made = std::make_shared<Folded>();
    made->locale = localeName;
    made->titleSource = note.title;
    made->topicsSource = note.topics;
    made->transcriptSource = note.transcript;
    made->title = text::termKey(note.title, locale);
    for (const MeetingNote::Topic& topic : note.topics) {
        made->topicTexts.append(text::termKey(topic.title, locale));
        made->topicTexts.append(text::termKey(topic.summary, locale));
    }
    for (const QString& action : note.actions())
        made->actions.append(text::termKey(action, locale));
    // One entry per transcript line in the same order, empty lines included: lineContains uses the
    // transcript index here.
    made->lines.reserve(note.transcript.size());
    for (const MeetingNote::Line& line : note.transcript)
        made->lines.append(text::termKey(line.text, locale));
    m_folded.store(made);
    return made;
}

bool MeetingNote::matches(const QString& query) const
{
    if (query.isEmpty())
        return true;
    return matches(text::Containment(query, QLocale()));
}

bool MeetingNote::matches(const text::Containment& query) const
{
    if (query.empty())
        return true;
    const auto folded = search.of(*this, query.locale());
    if (query.inFolded(folded->title))
        return true;
    // Goes from topics to actions to the transcript and stops at the first hit.
    for (const QStringList* texts : {&folded->topicTexts, &folded->actions, &folded->lines})
        for (const QString& text : *texts)
            if (query.inFolded(text))
                return true;
    return false;
}

bool MeetingNote::lineContains(qsizetype index, const text::Containment& query) const
{
    // The list access below has no bounds handling of its own, so an index outside the transcript
    // answers false here.
    if (index < 0 || index >= transcript.size())
        return false;
    return query.inFolded(search.of(*this, query.locale())->lines[index]);
}

QList<qsizetype> MeetingNote::linesContaining(const QString& query) const
{
    QList<qsizetype> out;
    const QString trimmed = text::trimmed(query);
    const text::Containment containment(trimmed, QLocale());
    // The containment is made once, so one locale applies to the whole loop and the folding made
    // for the first line can serve the rest.
    for (qsizetype i = 0; i < transcript.size(); ++i)
        if (containment.empty() || lineContains(i, containment))
            out.append(i);
    return out;
}

QStringList MeetingNote::actions() const
{
    QStringList out;
    QSet<QString> seen;
    for (const Topic& topic : topics)
        for (const QString& action : topic.actions) {
            // The key only decides what counts as a duplicate; the output keeps the original
            // spelling. "Send report" followed by "send report" yields the first alone.
            const QString key = text::lowercased(action);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            out.append(action);
        }
    return out;
}

QString MeetingNote::exportText(const QLocale& locale) const
{
    // An empty entry becomes a blank line in the final join. The Topics and Transcript headings
    // appear even with nothing under them, unlike Action items.
    QStringList out{title, text::numericDateShortTime(created, locale), QString(), QStringLiteral("Topics")};
    for (const Topic& topic : topics) {
        out.append(clock(topic.start) + QStringLiteral("  ") + topic.title);
        out.append(topic.summary);
        out.append(QString());
    }
    const QStringList items = actions();
    if (!items.isEmpty()) {
        out.append(QStringLiteral("Action items"));
        for (const QString& item : items)
            out.append(QStringLiteral("• ") + item);
        out.append(QString());
    }
    out.append(QStringLiteral("Transcript"));
    for (const Line& line : transcript)
        out.append(clock(line.start) + QStringLiteral("  ") + line.text);
    return out.join(QLatin1Char('\n'));
}

QString MeetingNote::clock(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Capped before the cast, because converting a double beyond the range of qint64 is undefined
    // behaviour.
    seconds = std::min(seconds, 1'000'000'000.0);
    const qint64 s = qint64(seconds);
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    // For 3725 seconds: 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, giving 1:02:05. Below an
    // hour the minutes are not padded.
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

namespace {
double finite(double value)
{
    // Qt writes a non-finite double as null, which would not read back as a number.
    if (!std::isfinite(value))
        throw std::invalid_argument("a meeting time that is not a finite number");
    return value;
}

QJsonArray stringArray(const QStringList& list)
{
    QJsonArray out;
    for (const QString& s : list)
        out.append(s);
    return out;
}
} // namespace

QJsonObject MeetingNote::toJson() const
{
    if (!created.isValid())
        throw std::invalid_argument("a meeting note without its creation date");
    QJsonArray lines;
    for (const Line& line : transcript)
        lines.append(QJsonObject{{"start", finite(line.start)}, {"text", line.text}});
    QJsonArray parts;
    for (const Topic& topic : topics)
        parts.append(QJsonObject{{"start", finite(topic.start)},
                                 {"title", topic.title},
                                 {"summary", topic.summary},
                                 {"actions", stringArray(topic.actions)},
                                 {"generated", topic.generated}});
    QJsonObject o;
    json::put(o, "id", id);
    o.insert("created", finite(json::referenceSeconds(created)));
    o.insert("title", title);
    o.insert("transcript", lines);
    o.insert("topics", parts);
    json::put(o, "recordingExtension", recordingExtension);
    return o;
}

QByteArray MeetingNote::encoded() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

MeetingNote MeetingNote::fromJson(const QJsonObject& o)
{
    MeetingNote note;
    // Replaces the random id that a default-made note starts with.
    note.id = json::require<QUuid>(o, "id");
    note.created = json::require<QDateTime>(o, "created");
    note.title = json::require<QString>(o, "title");
    for (const QJsonValue& value : json::require<QJsonArray>(o, "transcript")) {
        const QJsonObject line = json::decode<QJsonObject>(value);
        note.transcript.append(Line{json::require<double>(line, "start"), json::require<QString>(line, "text")});
    }
    for (const QJsonValue& value : json::require<QJsonArray>(o, "topics")) {
        const QJsonObject t = json::decode<QJsonObject>(value);
        Topic topic;
        topic.start = json::require<double>(t, "start");
        topic.title = json::require<QString>(t, "title");
        topic.summary = json::require<QString>(t, "summary");
        for (const QString& action : json::decodeArray<QString>(json::require<QJsonArray>(t, "actions")))
            topic.actions.append(action);
        // Required like the other topic keys, so a topic without it fails the whole note. The note
        // is local, so a throw hands the caller nothing half filled.
        topic.generated = json::require<bool>(t, "generated");
        note.topics.append(std::move(topic));
    }
    note.recordingExtension = json::optional<QString>(o, "recordingExtension");
    return note;
}

MeetingNote MeetingNote::decoded(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

} // namespace molvik
