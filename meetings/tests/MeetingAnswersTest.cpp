/*
 * Checks how a question about meeting notes is answered. find() scores transcript lines and
 * returns the best as passages. answer() takes these as its sources, or topics if there are none,
 * and with generation on hands them to a model as numbered excerpts. A scripted model records the
 * requests, so the tests can compare the exact prompt and see what remains when the model fails or
 * the token is cancelled.
 */
#include "meetings/MeetingAnswers.h"

#include "meetings/MeetingError.h"
#include "meetings/tests/ScriptedMeetingModel.h"
#include "platform/Json.h"
#include "testsupport/Await.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::MeetingAnalysis;
using molvik::test::ScriptedMeetingModel;

namespace {

MeetingNote note(const QString& title, const QStringList& lines, double created = 1000)
{
    MeetingNote made;
    made.title = title;
    made.created = json::fromReferenceSeconds(created);
    // Lines start 10 s apart, so a match's start tells which line it came from: 20 is the third.
    for (qsizetype i = 0; i < lines.size(); ++i)
        made.transcript.append({double(i * 10), lines[i]});
    return made;
}

Answer ask(const QString& question, const QList<MeetingNote>& notes, bool generate, MeetingLanguageModel* model,
           CancelToken cancel = {})
{
    // Waits for the answer and lets its exceptions through, which the cancellation checks rely on.
    return test::finish(answer(question, notes, generate, cancel, model));
}

QStringList texts(const QList<Match>& matches)
{
    QStringList out;
    for (const Match& m : matches)
        out.append(m.line.text);
    return out;
}

} // namespace

TEST(MeetingAnswers, FindScoresLinesByTermsTitleAndTheWholeQuery)
{
    const QList<MeetingNote> notes{
        note("Roadmap", {"We discussed the budget.", "Lunch plans.", "Budget and hiring budget."}),
        note("Budget review", {"Opening words.", "Nothing else."}),
    };
    // Each query term found in a line gives 4, once however often it occurs, so the third line has
    // 4 + 4 = 8 and the first 4. "Lunch plans." is no match itself, yet it appears in the passage
    // that starts at the first line.
    const QList<Match> found = find("budget hiring", notes);
    // 8 (two terms), 4, then every line of the note whose title shares a term (1).
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0].line, (MeetingNote::Line{20, "Budget and hiring budget."}));
    EXPECT_EQ(found[1].line, (MeetingNote::Line{0, "We discussed the budget. Lunch plans. Budget and hiring budget."}));
    EXPECT_EQ(found[2].title, QStringLiteral("Budget review"));
    EXPECT_EQ(found[2].line, (MeetingNote::Line{0, "Opening words. Nothing else."}));
    EXPECT_EQ(found[3].line, (MeetingNote::Line{10, "Nothing else."}));
    EXPECT_EQ(found[0].date, notes[0].created);

    // A question of stop words finds only through the whole-question bonus.
    const QList<MeetingNote> said{note("A", {"What did they say?", "They did say what?"})};
    // Only the first line contains the whole question, compared without regard to case. The second
    // has the same words in another order and is seen only as part of the passage.
    EXPECT_EQ(texts(find("what did they SAY", said)), QStringList{"What did they say? They did say what?"});

    // Equal scores keep the notes' order, then the lines'.
    const QList<MeetingNote> twins{note("One", {"x", "launch"}), note("Two", {"launch"})};
    const QList<Match> tie = find("launch", twins);
    ASSERT_EQ(tie.size(), 2);
    EXPECT_EQ(tie[0].title, QStringLiteral("One"));
    EXPECT_EQ(tie[1].title, QStringLiteral("Two"));

    // At most five.
    const QList<MeetingNote> many{note("N", QStringList(9, "launch"))};
    EXPECT_EQ(find("launch", many).size(), 5);
}

TEST(MeetingAnswers, PassagesHoldUpToThreeLinesCutAt650Characters)
{
    const QString long_(300, QLatin1Char('y'));
    const QList<MeetingNote> notes{note("T", {"alpha " + long_, "alpha " + long_, "alpha " + long_})};
    const QList<Match> found = find("alpha", notes);
    ASSERT_EQ(found.size(), 3);
    const QString line = "alpha " + long_;
    // Each line has 6 + 300 = 306 characters. Three with two spaces make 920 and are cut to 650;
    // two make 613 and fit. Passages shrink towards the end of the transcript, where fewer lines
    // follow.
    EXPECT_EQ(found[0].line.text, (QStringList(3, line).join(' ')).left(650));
    EXPECT_EQ(found[1].line.text, line + " " + line);
    EXPECT_EQ(found[2].line.text, line);
}

TEST(MeetingAnswers, ABlankQuestionAsksNothing)
{
    ScriptedMeetingModel model;
    const QList<MeetingNote> notes{note("T", {"  "})};
    // The note's only line is blank too, and generation is on, so it is the blank question that
    // keeps the model from being asked.
    EXPECT_EQ(ask(" \n\t ", notes, true, &model), Answer{});
    EXPECT_TRUE(model.requests.isEmpty());
}

TEST(MeetingAnswers, WithoutAPassageTheModelReadsTopicsElseNothingIsFound)
{
    MeetingNote first = note("First", {"Nothing here."});
    MeetingNote second = note("Second", {});
    for (int i = 0; i < 4; ++i) {
        // The texts of a topic are joined by spaces: "F0 " and 300, a space and 300 more make 604
        // characters, over the limit of 480 checked below.
        first.topics.append({double(i), QStringLiteral("F%1").arg(i), QString(300, 's'), {QString(300, 'a')}, false});
        second.topics.append({double(i), QStringLiteral("S%1").arg(i), "Short", {"Act"}, true});
    }
    const QList<MeetingNote> notes{first, second};
    ScriptedMeetingModel model;
    model.answers = [](int) { return QStringLiteral("See [1]."); };

    // With generation off the topics are not used as sources.
    EXPECT_EQ(ask("zebra", notes, false, &model), Answer{});
    EXPECT_TRUE(model.requests.isEmpty());

    const Answer a = ask("zebra", notes, true, &model);
    EXPECT_EQ(a.text, QStringLiteral("See [1]."));
    // Six of the eight topics are taken in the order of the notes: four from First, two from
    // Second.
    ASSERT_EQ(a.sources.size(), 6);
    EXPECT_EQ(a.sources[0].line.text.size(), 480);
    EXPECT_TRUE(a.sources[0].line.text.startsWith("F0 sss"));
    EXPECT_EQ(a.sources[3].line.start, 3);
    EXPECT_EQ(a.sources[4].title, QStringLiteral("Second"));
    EXPECT_EQ(a.sources[5].line.text, QStringLiteral("S1 Short Act"));
}

TEST(MeetingAnswers, TheModelReadsNumberedExcerptsAndAFailureKeepsTheSources)
{
    const QString title(200, QLatin1Char('T'));
    const QList<MeetingNote> notes{note(title, {"Launch in May.", "Launch slips."})};
    ScriptedMeetingModel model;
    model.answers = [](int) { return QStringLiteral("In May [1]."); };
    const QString question = "  When is the launch?" + QString(400, QLatin1Char('?'));
    const Answer a = ask(question, notes, true, &model);
    EXPECT_EQ(a.text, QStringLiteral("In May [1]."));
    ASSERT_EQ(model.requests.size(), 1);
    EXPECT_EQ(model.requests[0].instructions, answerInstructions());
    EXPECT_EQ(model.requests[0].maxTokens, 450);
    // Trimming comes before the cut, so the leading spaces use up none of the 300 characters. Of
    // the 419 left after trimming, the last 119 are dropped.
    const QString q = question.trimmed().left(300);
    EXPECT_EQ(model.requests[0].prompt,
              "Question: " + q + "\nExcerpts:\n[1] " + a.sources[0].citation().left(130) +
                  "\nLaunch in May. Launch slips.\n[2] " + a.sources[1].citation().left(130) + "\nLaunch slips.");

    model.answers = [](int) -> QString { throw std::runtime_error("no"); };
    const Answer failed = ask("launch", notes, true, &model);
    EXPECT_EQ(failed.text, std::nullopt);
    EXPECT_EQ(failed.sources.size(), 2);

    CancelSource cancel;
    const CancelToken token = cancel.token();
    // Cancelling from the model's hook must not end like the failure above, with sources but no
    // text. The token stays cancelled, so the next call throws even without generation or a model.
    model.during = [&] { cancel.cancel(); };
    EXPECT_THROW(ask("launch", notes, true, &model, token), MeetingCancelled);
    EXPECT_THROW(ask("launch", notes, false, nullptr, token), MeetingCancelled);
}

TEST(MeetingAnswers, TheButtonAsksOnlyWhenAModelCanAnswer)
{
    ScriptedMeetingModel ready;
    ScriptedMeetingModel away;
    away.ready = false;
    NoMeetingLanguageModel none;
    // "Ask" needs the flag, a model and its readiness; the rows below each lack one of them.
    EXPECT_EQ(askTitle(true, &ready), QStringLiteral("Ask"));
    EXPECT_EQ(askTitle(false, &ready), QStringLiteral("Find"));
    EXPECT_EQ(askTitle(true, &away), QStringLiteral("Find"));
    EXPECT_EQ(askTitle(true, &none), QStringLiteral("Find"));
    EXPECT_EQ(askTitle(true, nullptr), QStringLiteral("Find"));
}
