/*
 * Checks how timed transcript lines become topics. The tests follow the data upward: terms splits
 * text into countable words, sections groups lines under a size limit, extract builds one topic
 * from a section's own text, and summarize does the whole run, with a language model if allowed.
 * The run helper waits for summarize and can collect its progress. ScriptedMeetingModel records
 * each request and gives scripted answers, so a test sees what the model was asked and when it was
 * left alone.
 */
#include "meetings/MeetingTopics.h"

#include "meetings/MeetingError.h"
#include "meetings/tests/ScriptedMeetingModel.h"
#include "testsupport/Await.h"
#include "voice/UnicodeText.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::MeetingAnalysis;
using molvik::test::ScriptedMeetingModel;

namespace {

QString words(int characters)
{
    // "word " repeated, cut to length: spaces every five characters.
    QString out;
    while (out.size() < characters)
        out += QStringLiteral("word ");
    out.truncate(characters);
    // The lengths asked for here are multiples of five, so the cut falls just after a space:
    // words(10) would be "word word " and becomes "word wordx". Trimming then cannot change a
    // line.
    if (out.endsWith(' '))
        out[out.size() - 1] = 'x';
    return out;
}

QList<Line> hundredCharacterLines(int count, double step)
{
    QList<Line> lines;
    for (int i = 0; i < count; ++i)
        lines.append({i * step, QString(100, QLatin1Char('a' + i % 26))});
    return lines;
}

// Runs summarize to its end; what it throws comes out here, which the cancellation test needs.
// Without a progress list the callback passed on is empty.
QList<Topic> run(const QList<Line>& lines, bool generate, MeetingLanguageModel* model,
                 QList<double>* progress = nullptr, CancelToken cancel = {})
{
    Progress report;
    if (progress)
        report = [progress](double share) { progress->append(share); };
    return test::finish(summarize(lines, generate, report, cancel, model));
}

} // namespace

// Single letters go but single digits stay, hence "7" in the third case. An apostrophe splits a
// word: "we'll" leaves "we" and "ll", while the "s" of "it's" goes as a single letter.
TEST(MeetingTopics, TermsAreFoldedWordsWithoutStopWordsOrSingleLetters)
{
    EXPECT_EQ(stopWords().size(), 63);
    const std::pair<const char*, QStringList> cases[] = {
        {"Café RÉSUMÉ", {"cafe", "resume"}},
        {"What did the budget-review say about Q3?", {"budget", "review", "q3"}},
        {"a b 7 x9 I", {"7", "x9"}},
        {"Tokyo 東京, 2024!", {"tokyo", "東京", "2024"}},
        {"we'll ship it's", {"we", "ll", "ship", "it"}},
        {"The THE the", {}},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(terms(QString::fromUtf8(input)), expected) << input;
}

// Every piece keeps the start of the line it came from. Cut at the last space that fits, 6000
// characters give 2699, 2699 and 600, and the two dropped spaces make up the total. A word longer
// than the limit is cut at the limit itself.
TEST(MeetingTopics, LongLinesAreCutBeforeASpaceAndSectionsStayWithinTheLimit)
{
    const QString line = words(6000);
    const QList<Section> long_ = sections({{42, line}}, kSectionLimit);
    ASSERT_EQ(long_.size(), 3);
    QStringList pieces;
    for (const Section& s : long_) {
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].start, 42);
        EXPECT_LE(s[0].text.size(), 2700);
        pieces.append(s[0].text);
    }
    // Each cut fell on a space, which went with it.
    EXPECT_EQ(pieces.join(' '), line);

    const QList<Section> word = sections({{1, QString(3000, QLatin1Char('z'))}}, kSectionLimit);
    ASSERT_EQ(word.size(), 2);
    EXPECT_EQ(word[0][0].text.size(), 2700);
    EXPECT_EQ(word[1][0].text.size(), 300);

    // Characters, not code units: a limit of 3 keeps three accented letters.
    const QList<Section> marks = sections({{0, QStringLiteral("e\u0301e\u0301e\u0301e\u0301")}}, 3);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(text::graphemeCount(marks[0][0].text), 3);
}

TEST(MeetingTopics, SectionsCloseAtTheSizeLimitOrAtAPauseOnceHalfFull)
{
    // 10 s apart: 26 lines of 101 counted characters fit in 2700, the 27th not.
    const QList<Section> steady = sections(hundredCharacterLines(30, 10), kSectionLimit);
    ASSERT_EQ(steady.size(), 2);
    EXPECT_EQ(steady[0].size(), 26);
    EXPECT_EQ(steady[1].size(), 4);

    // A 25 s pause after five lines (505 characters) starts a new section; after four (404) it does not.
    for (int before : {4, 5}) {
        QList<Line> lines = hundredCharacterLines(8, 10);
        // Every line from the pause on is moved, so one gap grows from 10 to 25 s and the others
        // stay. The two cases place the threshold for a pause above 404 and no higher than 505
        // counted characters.
        for (int i = before; i < lines.size(); ++i)
            lines[i].start += 15;
        const QList<Section> paused = sections(lines, kSectionLimit);
        EXPECT_EQ(paused.size(), before == 5 ? 2 : 1) << before;
    }

    EXPECT_TRUE(sections({{0, ""}, {5, "   "}, {9, "\n\t"}}, kSectionLimit).isEmpty());
    QList<double> progress;
    EXPECT_TRUE(run({{0, " "}, {3, ""}}, false, nullptr, &progress).isEmpty());
    EXPECT_TRUE(progress.isEmpty());
}

// The title joins the three commonest terms, equal counts in alphabetical order: agenda 3, budget
// 3, launch 2, review 2, so review is left out. A section without terms gets a fixed title.
TEST(MeetingTopics, ExtractTitlesByTheCommonestTermsAndFindsActions)
{
    const Topic plain = extract({{3, "The and a I. You said what."}});
    EXPECT_EQ(plain.title, QStringLiteral("Discussion"));
    EXPECT_EQ(plain.start, 3);
    EXPECT_FALSE(plain.generated);

    const Topic ranked = extract({{0, "Budget budget budget. Agenda agenda agenda."},
                                  {5, "Review launch review launch."}});
    EXPECT_EQ(ranked.title, QStringLiteral("Agenda · Budget · Launch"));

    const QStringList sentences{
        "We'll send it.",           "WE\u2019LL do it.", "Can you check?",     "The action was good.",
        "Next step is a review.",   "Ann will share the deck.", "Nothing to do here.", "This must stop.",
    };
    const Topic actions = extract({{0, sentences.join(' ')}});
    // Sentences 3 and 6 stay out: the noun "action" and the words "to do" do not make an action.
    // The curly apostrophe and capitals of sentence 1 make no difference.
    EXPECT_EQ(actions.actions, (QStringList{sentences[0], sentences[1], sentences[2], sentences[4], sentences[5],
                                            sentences[7]}));
}

// What the recogniser writes: one unpunctuated line per turn.
TEST(MeetingTopics, EachUnpunctuatedTurnIsASentence)
{
    const Topic spoken = extract({{0, "the budget review is almost done"},
                                  {4, "we will send the final numbers on friday"},
                                  {9, "the launch should happen in june"},
                                  {13, "marketing needs three weeks to prepare the campaign"}});
    EXPECT_EQ(spoken.actions, QStringList{"we will send the final numbers on friday"});
    EXPECT_EQ(spoken.summary,
              QStringLiteral("the budget review is almost done marketing needs three weeks to prepare the campaign"));

    // A turn that ends with a stop (closing quotes and brackets aside) is
    // left to the sentence rules, which join a stop and a lower-case word.
    struct Case {
        Section section;
        QStringList actions;
    } cases[] = {
        {{{0, "we will call,"}, {2, "ok"}}, {"we will call,"}},
        {{{0, "at 5 p.m."}, {2, "we will call"}}, {"at 5 p.m. we will call"}},
        {{{0, "Ann said \"we will call.\""}, {2, "ok"}}, {"Ann said \"we will call.\" ok"}},
        {{{0, "we will call (soon.)"}, {2, "ok"}}, {"we will call (soon.) ok"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extract(c.section).actions, c.actions) << c.section.front().text.toStdString();
}

// In the second text apple and pear occur three times and fig twice. Its last three sentences
// therefore score 8, 6 and 8, against at most 5 for "Yes.", so the second and fourth are taken.
TEST(MeetingTopics, SummaryTakesTheTwoBestSentencesInTextOrder)
{
    // Counts apple 3, pear 2, kiwi 1, ok 1; scores 5 (4 of them the first
    // sentence's), 6, 3, 5: the first wins the tie for second place.
    EXPECT_EQ(extract({{0, "Ok. Apple pear kiwi. Apple. Apple pear."}}).summary, QStringLiteral("Ok. Apple pear kiwi."));
    // Two later sentences outscore the first, and keep their order.
    EXPECT_EQ(extract({{0, "Yes. Apple pear fig. Apple pear. Fig apple pear!"}}).summary,
              QStringLiteral("Apple pear fig. Fig apple pear!"));
    // No sentence at all: the whole text.
    EXPECT_EQ(extract({}).summary, QString());
}

TEST(MeetingTopics, TheModelWritesTopicsOnlyWhenAllowedAndAnswering)
{
    const QList<Line> lines{{7, "Budget talk."}};
    ScriptedMeetingModel model;
    model.digests = [](int) { return MeetingDigest{"Budget plan", "We agreed.", {"", "Send it"}}; };

    EXPECT_EQ(run(lines, false, &model).value(0).generated, false);
    EXPECT_TRUE(model.requests.isEmpty());

    const QList<Topic> written = run(lines, true, &model);
    ASSERT_EQ(model.requests.size(), 1);
    EXPECT_EQ(model.requests[0].prompt, QStringLiteral("Budget talk."));
    EXPECT_EQ(model.requests[0].maxTokens, 550);
    EXPECT_EQ(model.requests[0].instructions, digestInstructions());
    EXPECT_EQ(written, (QList<Topic>{{7, "Budget plan", "We agreed.", {"Send it"}, true}}));

    // A model that is not ready is passed over before any request, so the count stays at the one
    // made above.
    model.ready = false;
    EXPECT_FALSE(run(lines, true, &model).value(0).generated);
    EXPECT_EQ(model.requests.size(), 1);
    NoMeetingLanguageModel none;
    EXPECT_FALSE(run(lines, true, &none).value(0).generated);
}

// An answer without a title and a thrown error both leave their section to the text rules, with
// its own start kept, and the next section still goes to the model. Progress counts finished
// sections either way, so it reaches 1 despite both failures.
TEST(MeetingTopics, AFailedOrEmptyModelAnswerFallsBackForThatSectionAlone)
{
    // Three sections: no two of these lines fit in one.
    const QList<Line> lines{{0, words(2000)}, {5, words(2000)}, {10, words(2000)}};
    ScriptedMeetingModel model;
    model.digests = [](int n) -> MeetingDigest {
        if (n == 0)
            return {"", "Summary", {}};
        if (n == 1)
            throw std::runtime_error("model failed");
        return {"Topic", "Summary", {}};
    };
    QList<double> progress;
    const QList<Topic> topics = run(lines, true, &model, &progress);
    ASSERT_EQ(topics.size(), 3);
    EXPECT_EQ(model.requests.size(), 3);
    EXPECT_FALSE(topics[0].generated);
    EXPECT_FALSE(topics[1].generated);
    EXPECT_TRUE(topics[2].generated);
    EXPECT_EQ(topics[1].start, 5);
    EXPECT_EQ(progress, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
}

TEST(MeetingTopics, CancellingThrowsAndReturnsNothing)
{
    const QList<Line> lines{{0, words(2000)}, {5, words(2000)}};
    CancelSource before;
    const CancelToken token = before.token();
    before.cancel();
    EXPECT_THROW(run(lines, false, nullptr, nullptr, token), MeetingCancelled);

    // Cancelled while the model answers the first section.
    CancelSource during;
    const CancelToken duringToken = during.token();
    ScriptedMeetingModel model;
    model.digests = [](int) { return MeetingDigest{"T", "S", {}}; };
    model.during = [&] { during.cancel(); };
    QList<double> progress;
    // The first section's answer is thrown away: its share is not reported, and the second section
    // is not requested.
    EXPECT_THROW(run(lines, true, &model, &progress, duringToken), MeetingCancelled);
    EXPECT_EQ(model.requests.size(), 1);
    EXPECT_TRUE(progress.isEmpty());
}
