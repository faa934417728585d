/*
 * Checks that a meeting note survives being written as JSON and read back, and how it is searched,
 * listed and exported as text. Apart from the clock labels, the cases build on sample(), a small
 * valid note, and alter the few fields they are about. Bad input is made by withChange(), which
 * edits the sample's JSON before it is decoded. Encoding and decoding report refusals through
 * different exception types, and the cases pin down which one.
 */
#include "meetings/MeetingNote.h"

#include "platform/Json.h"
#include "voice/TextSearch.h"
#include "voice/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace molvik;

namespace {

// Spelled in lower case although the written id is expected in upper case. A QUuid holds no letter
// case, so the case in the file is the writer's choice.
const QUuid kId = QUuid::fromString(QStringLiteral("6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"));

MeetingNote sample()
{
    MeetingNote note;
    note.id = kId;
    // A quarter second is exact in binary and a whole number of milliseconds, so the round trip
    // can be compared without rounding, fraction included.
    note.created = json::fromReferenceSeconds(800000000.25);
    note.title = QStringLiteral("Weekly sync");
    note.transcript = {{0, QStringLiteral("Good morning everyone.")}, {75.5, QStringLiteral("Budget review next.")}};
    note.topics = {{0, QStringLiteral("Budget"), QStringLiteral("We reviewed the budget."),
                    {QStringLiteral("Send the report")}, false}};
    note.recordingExtension = QStringLiteral("m4a");
    return note;
}

// Takes the valid sample as a JSON object, applies one edit and serialises it, so a refusal can be
// traced to that edit. toJson() indents by default, so decoding is also tried on input with line
// breaks, unlike what encoded() writes.
QByteArray withChange(const std::function<void(QJsonObject&)>& change)
{
    QJsonObject o = sample().toJson();
    change(o);
    return QJsonDocument(o).toJson();
}

} // namespace

TEST(MeetingNote, IsWrittenCompactlyWithItsIdInUpperCaseAndItsDateSince2001)
{
    MeetingNote note = sample();
    note.topics.clear();
    note.transcript.clear();
    note.recordingExtension.reset();
    const QByteArray bytes = note.encoded();
    EXPECT_FALSE(bytes.contains('\n'));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(o.value("id").toString(), QStringLiteral("6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"));
    EXPECT_DOUBLE_EQ(o.value("created").toDouble(), 800000000.25);
    // Empty arrays are written, an absent recording is not.
    EXPECT_TRUE(o.value("transcript").isArray());
    EXPECT_TRUE(o.value("topics").isArray());
    EXPECT_FALSE(o.contains("recordingExtension"));
    EXPECT_EQ(MeetingNote::decoded(bytes), note);
    EXPECT_EQ(MeetingNote::decoded(sample().encoded()), sample());
}

TEST(MeetingNote, ReadsStrictlyButIgnoresUnknownKeys)
{
    using Change = std::function<void(QJsonObject&)>;
    // Qt's JSON arrays and objects are values, so each level is a copy. The edited topic must go
    // back into the array and the array into the note, or the change would be lost.
    auto inTopic = [](const Change& change) {
        return [change](QJsonObject& o) {
            QJsonArray topics = o["topics"].toArray();
            QJsonObject topic = topics[0].toObject();
            change(topic);
            topics[0] = topic;
            o["topics"] = topics;
        };
    };
    auto inLine = [](const Change& change) {
        return [change](QJsonObject& o) {
            QJsonArray lines = o["transcript"].toArray();
            QJsonObject line = lines[1].toObject();
            change(line);
            lines[1] = line;
            o["transcript"] = lines;
        };
    };
    struct Case {
        const char* name;
        Change change;
        bool readable;
    };
    // Missing keys and wrong types are refused without a default or conversion: the text "75" is
    // no start and 0 is not false. An id may be in either case, but braces, which toString() adds,
    // or a last group of 11 digits instead of 12 make it unreadable.
    const Case cases[] = {
        {"as written", [](QJsonObject&) {}, true},
        {"unknown keys at every level",
         [&](QJsonObject& o) {
             o["colour"] = "blue";
             inTopic([](QJsonObject& t) { t["extra"] = 1; })(o);
             inLine([](QJsonObject& l) { l["speaker"] = "Ann"; })(o);
         },
         true},
        {"id in lower case", [](QJsonObject& o) { o["id"] = json::uuidLower(kId); }, true},
        {"a topic without generated", inTopic([](QJsonObject& t) { t.remove("generated"); }), false},
        {"a line without start", inLine([](QJsonObject& l) { l.remove("start"); }), false},
        {"a start given as text", inLine([](QJsonObject& l) { l["start"] = "75"; }), false},
        {"generated as a number", inTopic([](QJsonObject& t) { t["generated"] = 0; }), false},
        {"an action that is not text", inTopic([](QJsonObject& t) { t["actions"] = QJsonArray{1}; }), false},
        {"no title", [](QJsonObject& o) { o.remove("title"); }, false},
        {"created as text", [](QJsonObject& o) { o["created"] = "2026-12-27"; }, false},
        {"an id that is no UUID", [](QJsonObject& o) { o["id"] = "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4"; }, false},
        {"an id in braces", [](QJsonObject& o) { o["id"] = kId.toString(); }, false},
        {"a recording extension that is a number", [](QJsonObject& o) { o["recordingExtension"] = 4; }, false},
        {"topics as an object", [](QJsonObject& o) { o["topics"] = QJsonObject{}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = withChange(c.change);
        if (c.readable)
            EXPECT_NO_THROW(MeetingNote::decoded(bytes));
        else
            EXPECT_THROW(MeetingNote::decoded(bytes), json::DecodeError);
    }
    EXPECT_THROW(MeetingNote::decoded("[]"), json::DecodeError);
    EXPECT_THROW(MeetingNote::decoded("{\"id\":"), json::DecodeError);
}

TEST(MeetingNote, ANullRecordingReadsAsNone)
{
    // An explicit null counts as a missing key here, whereas a number under the same key is
    // refused by the strict cases above.
    const QByteArray bytes = withChange([](QJsonObject& o) { o["recordingExtension"] = QJsonValue::Null; });
    EXPECT_EQ(MeetingNote::decoded(bytes).recordingExtension, std::nullopt);
    // Whitespace and key order are the writer's business.
    const QByteArray spaced = "\n { \"topics\" : [ ] ,\t\"transcript\":[],\"title\":\"T\",\"created\":-1.5,"
                              "\"id\":\"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B\"}  ";
    const MeetingNote note = MeetingNote::decoded(spaced);
    EXPECT_EQ(note.created, json::fromReferenceSeconds(-1.5));
    EXPECT_EQ(note.recordingExtension, std::nullopt);
}

TEST(MeetingNote, ATimeJsonCannotHoldIsRefusedRatherThanWrittenUnreadable)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        MeetingNote note = sample();
        note.transcript[1].start = bad;
        EXPECT_THROW(note.encoded(), std::invalid_argument);
        // The note is made afresh before the topic is spoiled. Otherwise the bad transcript time
        // would still be there and could cause the second exception by itself.
        note = sample();
        note.topics[0].start = bad;
        EXPECT_THROW(note.encoded(), std::invalid_argument);
    }
    MeetingNote undated = sample();
    undated.created = {};
    EXPECT_THROW(undated.encoded(), std::invalid_argument);
}

TEST(MeetingNote, MatchesAQueryAnywhereButInItsIdDateAndTimes)
{
    MeetingNote note = sample();
    note.transcript.append({12, QStringLiteral("The café on the corner.")});
    struct Case {
        const char* query;
        bool matches;
    };
    // The query must occur as one run of text within a single field. "morning every" may end
    // inside a word, but "corner café" fails because the line has those words in the other order.
    // Case, accents and full-width forms make no difference.
    const Case cases[] = {
        {"", true},
        {"weekly", true},            // title
        {"BUDGET", true},            // topic title
        {"reviewed the", true},      // summary
        {"the report", true},        // action
        {"morning every", true},     // one transcript line only
        {"CAFE", true},              // case and accent
        {"cafe\u0301", true},        // a combining accent in the query
        {"ＷＥＥＫＬＹ", true},      // full width
        {"corner café", false},
        {"6f1c2a9e", false},         // id
        {"1:15", false},             // a start
        {"2026", false},             // the date
    };
    for (const Case& c : cases)
        EXPECT_EQ(note.matches(QString::fromUtf8(c.query)), c.matches) << c.query;
}

TEST(MeetingNote, SearchFollowsTheLocalesCaseRules)
{
    MeetingNote note = sample();
    note.title = QStringLiteral("ISTANBUL office");
    note.transcript = {{0, QStringLiteral("İZMİR trip")}};
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_TRUE(note.matches(text::Containment(u"istanbul", english)));
    EXPECT_FALSE(note.matches(text::Containment(u"istanbul", turkish))); // I is the capital of ı there
    EXPECT_TRUE(note.matches(text::Containment(u"ıstanbul", turkish)));
    EXPECT_TRUE(note.matches(text::Containment(u"izmir", turkish)));
    EXPECT_TRUE(note.matches(text::Containment(u"izmir", english)));
}

TEST(MeetingNote, SearchFollowsTheTextsAfterTheyChange)
{
    MeetingNote note = sample();
    // Searching before the edits matters: if the note held on to text prepared for this first
    // search, the later checks would see stale matches. The fields are changed directly, with no
    // call that tells the note.
    ASSERT_TRUE(note.matches(QStringLiteral("weekly")));
    const MeetingNote before = note;
    note.title = QStringLiteral("Planning");
    EXPECT_FALSE(note.matches(QStringLiteral("weekly")));
    EXPECT_TRUE(note.matches(QStringLiteral("planning")));
    EXPECT_TRUE(before.matches(QStringLiteral("weekly")));

    note.transcript[0].text = QStringLiteral("Hello there.");
    EXPECT_FALSE(note.matches(QStringLiteral("morning")));
    note.topics[0].actions.append(QStringLiteral("Book the room"));
    EXPECT_TRUE(note.matches(QStringLiteral("the room")));
    note.transcript.append({3, QStringLiteral("Late arrival")});
    EXPECT_TRUE(note.matches(QStringLiteral("arrival")));
    EXPECT_EQ(note, note);
}

TEST(MeetingNote, TheTranscriptFilterKeepsLinesHoldingTheTrimmedQuery)
{
    MeetingNote note = sample();
    note.transcript.append({90, QStringLiteral("Résumé of the BUDGET.")});
    // The results are positions in the transcript, not texts. A query that is blank after trimming
    // keeps every line, and one found just in the title, such as "weekly", gives an empty list.
    EXPECT_EQ(note.linesContaining(QStringLiteral(" \n")), (QList<qsizetype>{0, 1, 2}));
    EXPECT_EQ(note.linesContaining(QStringLiteral("  budget\n")), (QList<qsizetype>{1, 2}));
    EXPECT_EQ(note.linesContaining(QStringLiteral("resume")), (QList<qsizetype>{2}));
    EXPECT_EQ(note.linesContaining(QStringLiteral("weekly")), (QList<qsizetype>{}));
}

TEST(MeetingNote, ActionItemsDifferingInCaseAreListedOnceAsFirstSpelled)
{
    MeetingNote note = sample();
    note.topics = {{0, "A", "a", {"Send the Report", "Call Ann"}, false},
                   {9, "B", "b", {"send the report", "Book travel", "call ann"}, true}};
    // Five actions across two topics become three, in order of first appearance. "Book travel"
    // comes last although it stands before "call ann", because that one repeats an earlier item.
    EXPECT_EQ(note.actions(), (QStringList{"Send the Report", "Call Ann", "Book travel"}));
}

TEST(MeetingNote, ClockLabels)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut off, not rounded, so 3599.9 is still 59:59, and hours appear from 3600 on.
    // For 3725 that is 1 hour, 2 minutes and 5 seconds. Negative and non-finite times give 0:00.
    // Finite values stop at 1e9 seconds, which is 277777 hours, 46 minutes and 40 seconds, so
    // 1e300 gets the same label.
    const std::pair<double, const char*> cases[] = {
        {-5, "0:00"},        {inf, "0:00"},       {-inf, "0:00"},          {std::nan(""), "0:00"},
        {0.4, "0:00"},       {5, "0:05"},         {75, "1:15"},            {3599.9, "59:59"},
        {3600, "1:00:00"},   {3725, "1:02:05"},   {1e9, "277777:46:40"},   {1e300, "277777:46:40"},
    };
    for (const auto& [seconds, label] : cases)
        EXPECT_EQ(MeetingNote::clock(seconds), QString::fromUtf8(label)) << seconds;
}

TEST(MeetingNote, ExportsTitleDateTopicsActionsAndTranscript)
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // Formatted with the same locale as the export, so the expected text fits whatever time zone
    // the test runs in.
    const QString date = text::numericDateShortTime(sample().created, locale);
    EXPECT_TRUE(date.contains(QStringLiteral("/2026")) || date.contains(QStringLiteral("/2025"))) << date.toStdString();
    EXPECT_EQ(sample().exportText(locale),
              QStringLiteral("Weekly sync\n%1\n\nTopics\n0:00  Budget\nWe reviewed the budget.\n\n"
                             "Action items\n• Send the report\n\nTranscript\n"
                             "0:00  Good morning everyone.\n1:15  Budget review next.")
                  .arg(date));
    // Without topics there are no actions either. The "Topics" heading stays, directly followed by
    // "Transcript", while "Action items" is left out.
    MeetingNote bare = sample();
    bare.topics.clear();
    EXPECT_EQ(bare.exportText(locale),
              QStringLiteral("Weekly sync\n%1\n\nTopics\nTranscript\n0:00  Good morning everyone.\n"
                             "1:15  Budget review next.")
                  .arg(date));
}
