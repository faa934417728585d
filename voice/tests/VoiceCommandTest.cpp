/*
 * Checks how a spoken editing request changes a selected passage through direct text rules, an
 * optional model and local fallback rules. Tests call edit, which starts apply, lets settle turn
 * the result or a thrown Issue or Cancelled into an Outcome, and returns it. ScriptedModel records
 * what it was asked, so a test can tell a local answer from a model answer. Nothing here suspends,
 * so no event loop is needed, and an edit that does not finish at once shows up as an Outcome with
 * nothing set.
 */
#include "voice/VoiceCommand.h"

#include <gtest/gtest.h>

#include <functional>

using namespace molvik;
using namespace molvik::VoiceCommand;
using Kind = Issue::Kind;

namespace {

// A scripted on-device model.
struct ScriptedModel : Model {
    bool ready = true;
    // Runs anew for each request, so a test can swap the answer between edits, throw from it or
    // cancel a token inside it.
    std::function<QString()> answer = [] {
        return QString();
    };
    QStringList prompts;
    QString lastInstructions;
    int lastMaxTokens = 0;

    bool available() const override { return ready; }
    QCoro::Task<QString> respond(QString instructions, QString prompt, int maxTokens, CancelToken) override
    {
        // The call is recorded before answer runs, so a request whose answer throws still counts
        // as asked.
        lastInstructions = instructions;
        prompts.append(prompt);
        lastMaxTokens = maxTokens;
        co_return answer();
    }
};

// settle fills at most one field. With none filled, the task has not finished or has thrown some
// other exception.
struct Outcome {
    std::optional<QString> text;
    std::optional<Kind> issue;
    bool cancelled = false;
};

// Writes through out, which must therefore outlive the task. Any exception other than Issue and
// Cancelled stays in the returned task and leaves out untouched.
QCoro::Task<> settle(QCoro::Task<QString> task, Outcome& out)
{
    try {
        out.text = co_await std::move(task);
    } catch (const Issue& issue) {
        out.issue = issue.kind();
    } catch (const Cancelled&) {
        out.cancelled = true;
    }
}

// Neither the rules nor the scripted model wait, so the edit ends at once.
Outcome edit(const QString& request, const QString& selection, Model* model = nullptr, CancelToken cancel = {})
{
    // Declared before task so that it is destroyed after it, since the coroutine holds a reference
    // to it.
    Outcome out;
    // Passing a model also grants permission to use it, so a test of a model that is present but
    // not allowed has to call apply itself.
    auto task = settle(apply(request, selection, model != nullptr, cancel, model), out);
    EXPECT_TRUE(out.text || out.issue || out.cancelled);
    return out;
}

QString q(const char* s)
{
    // The tables contain characters outside ASCII, such as the bullet, so the bytes are read as
    // UTF-8.
    return QString::fromUtf8(s);
}

} // namespace

TEST(VoiceCommand, RefusesEmptyAndOverlongInput)
{
    EXPECT_EQ(edit(u"make it all caps"_qs, u" \n\t "_qs).issue, Kind::empty);
    // When both are blank, the empty selection is reported ahead of the missing command.
    EXPECT_EQ(edit(u"   "_qs, u" \n "_qs).issue, Kind::empty);
    EXPECT_EQ(edit(u"   "_qs, u"hello"_qs).issue, Kind::missingCommand);
    EXPECT_EQ(edit(u"all caps"_qs, u"é"_qs.repeated(50'001)).issue, Kind::tooLong); // 100,002 bytes
    // The size is measured in UTF-8 bytes: é takes two, so 50,000 of them make 100,000 bytes,
    // which still pass.
    EXPECT_EQ(edit(u"all caps"_qs, u"é"_qs.repeated(50'000)).text, u"É"_qs.repeated(50'000));

    // A request counts characters: 500 family emoji still fit.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs;
    // The prefix has 9 characters and each family counts as one, although it is five code points:
    // 9 + 491 = 500 fits, 9 + 492 = 501 does not.
    EXPECT_EQ(edit(u"all caps "_qs + family.repeated(491), u"hi"_qs).text, u"HI"_qs);
    EXPECT_EQ(edit(u"all caps "_qs + family.repeated(492), u"hi"_qs).issue, Kind::tooLong);
    EXPECT_EQ(Issue(Kind::unsupported).description(),
              u"This request needs on-device AI. Try “summarize”, “bullet list”, “make concise” or “make formal”."_qs);
}

TEST(VoiceCommand, DirectRulesComeFirst)
{
    struct Case {
        const char* request;
        const char* selection;
        const char* result;
    };
    // The second row names two edits, and only the capitals are applied: a direct rule ends the
    // edit before the list rule is reached. Sentence case also joins lines with a space, and the
    // camel case rule writes "id" as "ID".
    const Case cases[] = {
        {"make it all caps", "hello world", "HELLO WORLD"},
        {"all caps as bullet points", "hello world", "HELLO WORLD"},
        {"Lowercase please", "Hello World", "hello world"},
        {"title case", "the QUICK brown fox's tail", "The Quick Brown Fox's Tail"},
        {"sentence case", "HELLO THERE. how ARE you?\nfine", "Hello there. How are you? Fine"},
        // "I" and names keep their capitals.
        {"sentence case", "So I MET Sarah at the GitHub office. THEN I'm off", "So I met Sarah at the GitHub office. Then I'm off"},
        {"remove line breaks", "one\ntwo\r\n  three", "one two three"},
        {"make it a single paragraph", "already joined text", "already joined text"},
        {"remove the bullets", "• milk\n- eggs\n3) jam\n\n* tea", "milk\neggs\njam\ntea"},
        {"snake case", "user name field", "user_name_field"},
        {"make this camelcase", "user id", "userID"},
        {"screaming snake case", "max retries", "MAX_RETRIES"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit(q(c.request), q(c.selection)).text, std::optional(q(c.result))) << c.request;
}

TEST(VoiceCommand, AnIdentifierThatCannotBeFormedIsRefused)
{
    // Cleanup would otherwise hand back "snake case" and the selection.
    for (const char* selection : {"first line\nsecond line", "One sentence. Another one"})
        EXPECT_EQ(edit(u"snake case"_qs, q(selection)).issue, Kind::notIdentifier) << selection;
    // A short phrase on one line is the accepted shape, in contrast to the two selections above.
    EXPECT_EQ(edit(u"camel case"_qs, u"is enabled"_qs).text, u"isEnabled"_qs);
}

TEST(VoiceCommand, ListsWithoutTheModel)
{
    // Its default answer is an empty string, so the results below must come from the local rules
    // even where the model is asked.
    ScriptedModel model;
    struct Case {
        const char* request;
        const char* selection;
        const char* result;
    };
    // Items come from commas and semicolons, from sentences, which keep their full stops, or from
    // lines. In the last row the text is split at the comma first, then each item is made formal:
    // "can't stay" becomes "Cannot stay."
    const Case cases[] = {
        {"make a bulleted list", "apples, pears; plums", "• apples\n• pears\n• plums"},
        {"numbered list", "apples, pears; plums", "1. apples\n2. pears\n3. plums"},
        {"turn this into a list", "Wash the car. Feed the cat.", "• Wash the car.\n• Feed the cat."},
        {"make a checklist", "milk\neggs", "- [ ] milk\n- [ ] eggs"},
        {"bullet points, more formal", "i'm late, can't stay", "• I am late.\n• Cannot stay."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit(q(c.request), q(c.selection), &model).text, std::optional(q(c.result))) << c.request;
    // Only the restyled list asks the model; its empty answer leaves it to the local rules.
    EXPECT_EQ(model.prompts.size(), 1);
}

TEST(VoiceCommand, LocalFallbackForContentEdits)
{
    struct Case {
        const char* request;
        const char* selection;
        // Left empty when an issue is expected; the text check is then skipped, while the issue is
        // compared for every row.
        std::optional<const char*> result;
        std::optional<Kind> issue;
    };
    // The long summary keeps three of seven sentences: the opening one and those with "decided"
    // and "deadline". "We met to decide." has nothing left to shorten, so it ends as unchanged
    // instead of returning the same text.
    const Case cases[] = {
        {"action items",
         "We met today. Ada will send the deck. Lunch was good. Please book the room by friday.",
         "• Ada will send the deck.\n• Please book the room by friday.",
         {}},
        {"list the action items", "We met today. Lunch was good.", {}, Kind::noActions},
        {"translate to French", "Hello there.", {}, Kind::unsupported},
        {"summarize",
         "We met. Lunch was good. We decided to ship. The sky was blue. It rained. The deadline is May. Bye.",
         "We met. We decided to ship. The deadline is May.",
         {}},
        {"summarize", "short note", "Short note", {}},
        {"make it shorter", "We met in order to decide the plan.", "We met to decide the plan.", {}},
        {"make it concise", "We met to decide.", {}, Kind::unchanged},
        {"make it formal", "i'm sure it's fine. we'll see", "I am sure it is fine.\nWe will see.", {}},
        {"make it casual", "I am sure it is fine.", "I'm sure it's fine.", {}},
    };
    for (const auto& c : cases) {
        const Outcome out = edit(q(c.request), q(c.selection));
        if (c.result) {
            EXPECT_EQ(out.text, std::optional(q(*c.result))) << c.request;
        }
        EXPECT_EQ(out.issue, c.issue) << c.request;
    }
}

TEST(VoiceCommand, TheModelAnswersWhenAllowedAndUsable)
{
    ScriptedModel model;
    model.answer = [] {
        return u"  A tidy rewrite.  "_qs;
    };
    EXPECT_EQ(edit(u"Rewrite this"_qs, u"some text"_qs, &model).text, u"A tidy rewrite."_qs);
    // An assertion that stops the test, because the next check indexes the first prompt.
    ASSERT_EQ(model.prompts.size(), 1);
    EXPECT_EQ(model.prompts[0],
              u"Editing request: Rewrite this\nSelected passage as a quoted string:\n\"some text\""_qs);
    EXPECT_EQ(model.lastMaxTokens, 1200);
    EXPECT_TRUE(model.lastInstructions.startsWith(u"You edit only the selected passage"_qs));
    EXPECT_EQ(model.lastInstructions.count(u'\n'), 3);

    // The passage is quoted and escaped as data.
    EXPECT_EQ(prompt(u"fix"_qs, u"say \"hi\"\n\tit's a\\b"_qs),
              u"Editing request: fix\nSelected passage as a quoted string:\n\"say \\\"hi\\\"\\n\\tit\\'s a\\\\b\""_qs);

    // An answer over 500 characters and three times the source goes unused.
    model.answer = [] {
        // The source has 26 characters, so 501 exceeds both 500 and three times the source, 78.
        return u"x"_qs.repeated(501);
    };
    EXPECT_EQ(edit(u"make it shorter"_qs, u"We met in order to decide."_qs, &model).text, u"We met to decide."_qs);
    model.answer = [] {
        return u"x"_qs.repeated(500);
    };
    // 500 characters are still far above 78 but are used, so an answer is dropped only when it
    // breaks both limits.
    EXPECT_EQ(edit(u"make it shorter"_qs, u"We met in order to decide."_qs, &model).text, u"x"_qs.repeated(500));

    // A failing or empty model leaves the edit to the local rules.
    model.answer = []() -> QString {
        // The body only throws, so the lambda needs its explicit return type to fit answer. If
        // apply let this exception through, settle would not record it and the check in edit would
        // fail.
        throw std::runtime_error("model failed");
    };
    EXPECT_EQ(edit(u"translate it"_qs, u"Hello."_qs, &model).issue, Kind::unsupported);
    model.answer = [] {
        return QString();
    };
    EXPECT_EQ(edit(u"make it formal"_qs, u"i'm here"_qs, &model).text, u"I am here."_qs);

    // Not asked when unavailable, not allowed, or the passage is too large.
    model.prompts.clear();
    // A recognisable answer, so that a model result cannot be mistaken for a local one.
    model.answer = [] {
        return u"model"_qs;
    };
    model.ready = false;
    EXPECT_EQ(edit(u"make it formal"_qs, u"i'm here"_qs, &model).text, u"I am here."_qs);
    model.ready = true;
    Outcome notAllowed;
    // The model is present and ready here; only the permission argument is false.
    auto task = settle(apply(u"make it formal"_qs, u"i'm here"_qs, false, {}, &model), notAllowed);
    EXPECT_EQ(notAllowed.text, u"I am here."_qs);
    EXPECT_EQ(edit(u"make it formal"_qs, u"a"_qs.repeated(6501), &model).text, u"A"_qs + u"a"_qs.repeated(6500));
    // Has to come before the next edit, which does reach the model and adds a prompt.
    EXPECT_TRUE(model.prompts.isEmpty());
    // The limit is inclusive: 6500 goes to the model, 6501 does not.
    EXPECT_EQ(edit(u"make it formal"_qs, u"a"_qs.repeated(6500), &model).text, u"model"_qs);
}

TEST(VoiceCommand, CancellationEndsTheEdit)
{
    CancelSource source;
    const CancelToken token = source.token();
    source.cancel();
    // The token is already cancelled, so even a direct rule that needs no model gives no text.
    EXPECT_TRUE(edit(u"all caps"_qs, u"hi"_qs, nullptr, token).cancelled);

    // Cancelled while the model answered: its answer is dropped.
    CancelSource during;
    ScriptedModel model;
    model.answer = [&] {
        during.cancel();
        return u"too late"_qs;
    };
    // The token has to be checked again after the model returns, or the late answer would come
    // back as text.
    EXPECT_TRUE(edit(u"rewrite"_qs, u"some text"_qs, &model, during.token()).cancelled);
}

TEST(VoiceCommand, SentencesAndItems)
{
    // A line break ends a sentence even without punctuation, as after "Four", and runs of breaks
    // and spaces yield no empty entries.
    EXPECT_EQ(sentences(u"One. Two!  Three?\u2028Four\r\n\n  Five \t"_qs),
              (QStringList{u"One."_qs, u"Two!"_qs, u"Three?"_qs, u"Four"_qs, u"Five"_qs}));
    // Several lines give one item each, without their markers. A single line falls back to
    // sentences, and one without sentence ends to commas and semicolons, where a marker inside a
    // piece is removed too.
    EXPECT_EQ(items(u"1. milk\n2) eggs\n\n• jam"_qs), (QStringList{u"milk"_qs, u"eggs"_qs, u"jam"_qs}));
    EXPECT_EQ(items(u"First. Second."_qs), (QStringList{u"First."_qs, u"Second."_qs}));
    EXPECT_EQ(items(u"a, b; - c"_qs), (QStringList{u"a"_qs, u"b"_qs, u"c"_qs}));
}
