/*
 * Pins down how dictated text is cleaned up, first end to end through finish and then one stage at
 * a time: fillers, retractions, lists, contractions and punctuation, identifiers and commands,
 * vocabulary, file mentions and learning from edits. Most tests walk a table of spoken inputs and
 * expected results, and each row is checked with EXPECT, so one failing row is reported by its
 * input and the rest still run. The end-to-end tables fix what the stages give together, so a
 * change to a single stage can break rows in both halves. The tests share only constants and small
 * helpers and need no order among themselves. The length limits are probed from both sides,
 * largely with text whose character count differs from its code point count.
 */
#include "voice/VoiceText.h"
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::VoiceText;

namespace {

// For stages that need nothing but the text. Tests that also vary a style or an app, or expect no
// result at all, declare their own Case instead.
struct Row {
    const char* in;
    const char* out;
};

// The tables hold curly quotes, combining marks and emoji in plain char literals, so they must be
// decoded as UTF-8. A Latin-1 conversion would split each of those into several wrong characters.
QString q(const char* s)
{
    return QString::fromUtf8(s);
}

// The cleanup a dictation gets in English with the given style and app.
QString finished(const QString& text, const QString& style, const VoiceProfile& vocabulary = {},
                 const QString& app = {})
{
    // Options fields that are not named here keep their defaults. Designated initialisers have to
    // follow the order in which the fields are declared, so reordering Options breaks this call
    // and the similar ones below.
    return finish(text, {.locale = u"en-US"_qs, .style = style, .app = app, .vocabulary = vocabulary});
}

// Characters made of several code points each.
const QString kAccented = u"e\u0301"_qs;                                  // e and a combining acute
// QString::size() is 8 for this one, since the three people take two UTF-16 units each and the two
// joiners one each. A limit that counted units or code points instead of characters would
// therefore fail the boundary tests long before the intended length.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs; // one emoji of five code points

} // namespace

// An explicit style wins over the app: "Formal" with Slack stays formal. The app name is consulted
// for an empty style, "auto" or "automatic", in any case. "Barcode Scanner" holds the letters
// "code" yet must stay standard, so a plain substring search for that word would be wrong, whereas
// "mail" does match inside "Gmail".
TEST(VoiceTextResolve, ChoosesByAppNameOnlyWhenAutomatic)
{
    struct Case {
        const char* style;
        const char* app;
        const char* tone;
    };
    const Case cases[] = {
        {"Auto", "Visual Studio Code com.microsoft.VSCode", "code"},
        {"auto", "Slack com.tinyspeck.slackmacgap", "casual"},
        {"AUTOMATIC", "Mail com.apple.mail", "formal"},
        {"", "Safari com.apple.Safari", "standard"},
        {"auto", "", "standard"},
        {"auto", "Cursor Slack bridge", "code"}, // code is tested first
        {"auto", "Microsoft Teams", "casual"},
        {"auto", "Gmail in a browser", "formal"}, // any name holding "mail"
        {"Formal", "Slack", "formal"},
        {"Whimsical", "Mail", "whimsical"}, // passed through lowercased
        // Linux programs by their whole names and desktop ids.
        {"auto", "Code code", "code"},
        {"auto", "sublime_text", "code"},
        {"auto", "Konsole org.kde.konsole", "code"},
        {"auto", "kitty", "code"},
        {"auto", "Alacritty alacritty", "code"},
        {"auto", "XTerm xterm", "code"},
        {"auto", "Signal signal", "casual"},
        {"auto", "Element element", "casual"},
        {"auto", "Geary org.gnome.Geary", "formal"},
        {"auto", "Evolution evolution", "formal"},
        {"auto", "Barcode Scanner barcode", "standard"},
        {"auto", "Firefox firefox", "standard"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(q(c.style), q(c.app)), q(c.tone)) << c.style << " / " << c.app;
}

TEST(VoiceTextFinish, EmptyLiteralAndTrimming)
{
    // Text of nothing but white space comes out empty in every style listed, literal included, so
    // this check has to come before literal hands the text back. QString() compares equal to any
    // empty string, so null and empty are not told apart here.
    for (const char* style : {"standard", "casual", "formal", "code", "literal", "auto"})
        EXPECT_EQ(finished(u" \n\t \n"_qs, q(style)), QString()) << style;
    // Literal returns the text as it came, with its outer spaces and its "um". The Spanish line
    // shows that the style is matched without regard to case and that the locale makes no
    // difference to it.
    EXPECT_EQ(finished(u"  um hello there  "_qs, u"literal"_qs), u"  um hello there  "_qs);
    EXPECT_EQ(finish(u"  hola amigos  "_qs, {.locale = u"es-ES"_qs, .style = u"Literal"_qs}), u"  hola amigos  "_qs);
    EXPECT_EQ(finished(u"  hello there  "_qs, u"casual"_qs), u"Hello there"_qs);
}

TEST(VoiceTextFinish, OutsideFullCleanupOnlyVocabularyAndTheSourceGuardApply)
{
    // The three members are the user's terms, then corrections from heard to written form, then
    // snippets from trigger to expansion.
    const VoiceProfile vocabulary{{}, {{u"vielen dank"_qs, u"Vielen Dank!"_qs}}, {{u"gruss"_qs, u"Beste Grüße"_qs}}};
    // German: fillers stay, no list, no period, but the user's words apply.
    EXPECT_EQ(finish(u"um ich habe vielen dank gesagt"_qs, {.locale = u"de-DE"_qs, .vocabulary = vocabulary}),
              u"um ich habe Vielen Dank! gesagt"_qs);
    EXPECT_EQ(finish(u"eins zwei drei eins äpfel zwei birnen drei pflaumen"_qs, {.locale = u"de-DE"_qs}),
              u"eins zwei drei eins äpfel zwei birnen drei pflaumen"_qs);
    // The recogniser adds a period to a short utterance. When the trigger is all that was said,
    // that period goes too, so the expansion stands alone.
    EXPECT_EQ(finish(u"Gruss."_qs, {.locale = u"de-DE"_qs, .vocabulary = vocabulary}), u"Beste Grüße"_qs);
    // Built-in names are English only.
    EXPECT_EQ(finish(u"das a p i ist neu"_qs, {.locale = u"de"_qs}), u"das a p i ist neu"_qs);
    EXPECT_EQ(finish(u"the a p i"_qs, {.locale = u"_US"_qs}), u"the a p i"_qs); // no language: not English

    // With cleanup off, English still gets its built-in names, so "git hub" becomes "GitHub" while
    // "um" stays. The npm line is recognised as source and comes back untouched, outer spaces
    // included.
    const Options off{.locale = u"en-US"_qs, .style = u"standard"_qs, .cleanup = false};
    EXPECT_EQ(finish(u"um hello there"_qs, off), u"um hello there"_qs);
    EXPECT_EQ(finish(u"um push to git hub"_qs, off), u"um push to GitHub"_qs);
    EXPECT_EQ(finish(u"  npm install left-pad  "_qs, off), u"  npm install left-pad  "_qs);
}

TEST(VoiceTextFinish, EachTone)
{
    struct Case {
        const char* style;
        const char* in;
        const char* out;
    };
    // Casual contracts, formal expands and standard does neither. Formal closes even "send the
    // file" with a period, while standard leaves that one open and closes longer sentences. Code
    // still drops fillers and fixes names but adds no capital or period. In the first row "um"
    // goes, "uh" between two commas leaves one of them, and then the capital and the period are
    // added.
    const Case cases[] = {
        {"standard", "um so I think, uh, we should go", "So I think, we should go."},
        {"standard", "send the file", "Send the file"},
        {"standard", "can you send me the file", "Can you send me the file?"},
        {"standard", "first point new paragraph second point is here", "First point\n\nSecond point is here."},
        {"standard", "meet at 3 pm actually 4 pm with the team", "Meet at 4 pm with the team."},
        {"standard", "my goals are: one finish the report two call the bank three book flights",
         "my goals are:\n1. Finish the report\n2. Call the bank\n3. Book flights"},
        {"standard", "we ship the a p i on type script", "We ship the API on TypeScript."},
        {"standard", "open main.ts", "Open main.ts"},
        {"standard", "uh um", ""},
        {"casual", "I am sure it is fine", "I'm sure it's fine"},
        {"casual", "can we meet later", "Can we meet later?"},
        {"formal", "I'm sure it’s fine", "I am sure it is fine."},
        {"formal", "send the file", "Send the file."},
        {"formal", "Thanks. Don't worry", "Thanks. Do not worry."},
        {"code", "um fix the a p i handler", "fix the API handler"},
        {"code", "camel case user id", "userID"},
        {"code", "x = 5", "x = 5"},
        {"standard", "pascal case api client", "APIClient"},
        {"standard", "terminal command:", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finished(q(c.in), q(c.style)), q(c.out)) << c.style << ": " << c.in;
}

TEST(VoiceTextFinish, SoundEnglishWhereARuleWouldGoWrong)
{
    struct Case {
        const char* style;
        const char* in;
        const char* out;
    };
    // These rows go through the whole of finish, so they also fix how the stages meet. "terminal
    // command git commit dash m" must come out as exactly "git commit -m": once a command is
    // recognised, the capital and the period that a standard sentence would get are left off.
    const Case cases[] = {
        // An auxiliary that ends its clause carries the stress and stays whole.
        {"casual", "I know who you are", "I know who you are"},
        {"casual", "yes I am, and it is", "Yes I am, and it is"},
        {"casual", "I know where they are. They are late", "I know where they are. They're late"},
        // "I will not" is "I won't", never "I'll not".
        {"casual", "I will not go and we will not stay", "I won't go and we won't stay"},
        // "I have" contracts as an auxiliary only.
        {"casual", "I have to go but I have been there", "I have to go but I've been there"},
        {"casual", "I have a question", "I have a question"},
        // "it's been" is "it has been"; "it's done" stays "it is done".
        {"formal", "it's been a while and it's done", "It has been a while and it is done."},
        {"formal", "it's never been easier", "It has never been easier."},
        // A contraction mid-line keeps its capital.
        {"casual", "Sure. It is fine", "Sure. It's fine"},
        // Outside code a spoken prefix opens an ordinary sentence.
        {"standard", "Command line tools are great", "Command line tools are great."},
        {"formal", "CLI tools are great", "CLI tools are great."},
        {"code", "Command line tools are great", "tools are great"},
        {"standard", "terminal command git commit dash m", "git commit -m"},
        {"standard", "command line cd src slash app", "cd src/app"},
        {"standard", "cli, open index dot html", "open index.html"},
        // What follows a retracted sentence opening opens the sentence.
        {"standard", "Hi there. Call me Monday scratch that email me", "Hi there. Email me."},
        // The recogniser's own punctuation works as the bare words do.
        {"standard", "I will call Monday. Scratch that. I will email you.", "I will email you."},
        {"standard", "meet at 3 p.m., actually, 4 p.m.", "Meet at 4 p.m."},
        // "scratch that" as the verb of the sentence, "actually" as an adverb.
        {"standard", "let's scratch that idea and move on", "Let's scratch that idea and move on."},
        {"standard", "I talked to Mark actually Sarah was there too", "I talked to Mark actually Sarah was there too."},
        // Ordinals that describe a noun count nothing.
        {"standard", "first class tickets cost more than second class ones",
         "First class tickets cost more than second class ones."},
        // An auxiliary before a conjunction ends its clause.
        {"casual", "I know who you are and I like it", "I know who you are and I like it"},
        {"casual", "I have speed issues", "I have speed issues"},
        // A negative contraction before its subject stays; both ask.
        {"formal", "why don't we meet", "Why don't we meet?"},
        {"formal", "it works, doesn't it", "It works, doesn't it?"},
        {"formal", "I don't know", "I do not know."},
        {"standard", "what time is it", "What time is it?"},
        {"standard", "when the build is done we ship it", "When the build is done we ship it."},
        // Each sentence opens with a capital, an abbreviation's period aside.
        {"standard", "Hello there. how are you", "Hello there. How are you?"},
        {"standard", "see you at 3 p.m. tomorrow at the office", "See you at 3 p.m. tomorrow at the office."},
        {"standard", "take one e.g. this one. then stop", "Take one e.g. this one. Then stop."},
        // A filler that stood for a pause after a word leaves its comma.
        {"standard", "I was um, I was going", "I was, I was going."},
        // A sentence about a tool is no command.
        {"standard", "python is my favorite language um", "Python is my favorite language."},
        {"standard", "python3 manage.py runserver", "python3 manage.py runserver"},
        // Outside code a naming style in a sentence is talked about, not asked for.
        {"standard", "snake case is easier to read than camel case", "Snake case is easier to read than camel case."},
        {"standard", "use snake case: max retry count", "max_retry_count"},
        {"code", "snake case max retry count", "max_retry_count"},
        {"code", "snake case is easier to read than camel case", "snake case is easier to read than camel case"},
        // The recogniser's small "i" is the pronoun in every style; a word
        // that only holds an "i" keeps it.
        {"standard", "so i said i would go", "So I said I would go."},
        {"casual", "i'm sure i've seen it and i’ll say so", "I'm sure I've seen it and I’ll say so"},
        {"formal", "i'd go if i could", "I'd go if I could."},
        {"code", "i think i should fix the a p i handler", "I think I should fix the API handler"},
        {"standard", "i.e. the wi-fi and i/o work", "i.e. the wi-fi and i/o work."},
        // Numbers that are the subjects of a sentence make no list.
        {"standard", "number one is good and number two is bad", "Number one is good and number two is bad."},
        // A negative tag asks without its comma; after its own subject it does not.
        {"standard", "it works doesn't it", "It works doesn't it?"},
        {"standard", "I thought so but that wasn't it", "I thought so but that wasn't it."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finished(q(c.in), q(c.style)), q(c.out)) << c.style << ": " << c.in;
}

TEST(VoiceTextFinish, OnlyNamesNearTheCaretOverwriteSpokenWords)
{
    const auto withContext = [](const char* context, const char* text) {
        return finish(q(text), {.locale = u"en-US"_qs, .style = u"standard"_qs, .context = q(context)});
    };
    // "The" and "Please" carry capitals in the context only because they open sentences. If they
    // were taken for names, the spoken "the" and "please" would be written with capitals in the
    // middle of the sentence.
    EXPECT_EQ(withContext("Hi Sam,\nThe report is attached. Please review it.",
                          "send the draft to the client and please call me"),
              u"Send the draft to the client and please call me."_qs);
    // Here the capitals do prove names: "Siobhan" stands mid-sentence and "GraphQL" has capitals
    // inside the word. The spoken lowercase forms take over that spelling.
    EXPECT_EQ(withContext("I spoke with Siobhan and the GraphQL team", "ask siobhan about graphql"),
              u"Ask Siobhan about GraphQL."_qs);
}

TEST(VoiceTextFinish, SnippetsStopTheShaping)
{
    // An expansion is the user's exact text and may hold line breaks, so shaping the result could
    // damage it. In the rows below, "please" therefore keeps its small letter, no period is added
    // even in formal, and "one two three" stays as words.
    const VoiceProfile vocabulary{{}, {}, {{u"sign off"_qs, u"Best,\nAda"_qs}, {u"my address"_qs, u"1 Main St"_qs}}};
    EXPECT_EQ(finished(u"Sign off."_qs, u"standard"_qs, vocabulary), u"Best,\nAda"_qs);
    EXPECT_EQ(finished(u"please use my address one two three"_qs, u"standard"_qs, vocabulary),
              u"please use 1 Main St one two three"_qs);
    EXPECT_EQ(finished(u"please sign off now"_qs, u"formal"_qs, vocabulary), u"please Best,\nAda now"_qs);
}

TEST(VoiceTextFillers, RemovesHesitationsAndMakesLineBreaks)
{
    // A filler takes its punctuation along: between two commas one is left, and at the end "that
    // is all, um" loses its comma and "well, uh um." its period as well. Only whole words count,
    // so "xuh", "umbrella" and "uh-oh" stay. A spoken line break needs text on both sides; at the
    // start or the end of the text the words are kept. Capitals after a break are not this stage's
    // work.
    const Row rows[] = {
        {"um so I think, uh, we should go", "so I think, we should go"},
        {"that is all um", "that is all"},
        {"Umm... okay, ummh then", "okay, then"},
        {"well, uh um.", "well"},
        {"that is all, um", "that is all"},
        {"so, uh, Umm erm", "so"},
        {"is it um.,", "is it"},
        {"keep xuh, um", "keep xuh"},
        {"umbrella and humming stay", "umbrella and humming stay"},
        {"uh-oh that broke", "uh-oh that broke"},
        {"first point new paragraph second point", "first point\n\nsecond point"},
        {"one new line, two", "one\ntwo"},
        {"new line said first", "new line said first"},
        {"and then a new line", "and then a new line"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(withoutFillers(q(r.in)), q(r.out)) << r.in;
}

TEST(VoiceTextBacktrack, DropsWhatWasTakenBack)
{
    // A correction replaces as much as it restates: "4 pm" replaces "3 pm", and "blue" replaces
    // "red" while "one" stays. Times need no punctuation around the cue, but the plain "john sorry
    // mary" is left alone, as "sorry" may be meant as said. "scratch that" reaches back to the
    // start of its sentence, and "email" takes over the capital of the dropped "Call". With
    // nothing after the cue there is nothing to put in place, so the text stays.
    const Row rows[] = {
        {"meet at 3 pm actually 4 pm", "meet at 4 pm"},
        {"on Monday, no wait, Tuesday", "on Tuesday"},
        {"the red, sorry, blue one", "the blue one"},
        {"in March... I mean... April", "in April"},
        {"send it to John, sorry, Mary", "send it to Mary"},
        {"send it to john sorry mary", "send it to john sorry mary"},
        {"I will call Monday, scratch that, I will email you.", "I will email you."},
        {"Hi there. Call me Monday scratch that email me", "Hi there. Email me"},
        {"call me later scratch that", "call me later scratch that"},
        {"we met with Zoe\u0308, sorry, Ame\u0301lie at noon", "we met with Ame\u0301lie at noon"},
        {"  all good here  ", "  all good here  "},
    };
    for (const auto& r : rows)
        EXPECT_EQ(backtrack(q(r.in)), q(r.out)) << r.in;
}

TEST(VoiceTextBacktrack, AClauseOfUpTo160CharactersIsRetracted)
{
    // Each accented letter is two code points but one character.
    const auto clause = [](int characters) {
        return QString(kAccented).repeated(characters);
    };
    // 160 accented letters are 320 code points and still pass. One letter more and the text is
    // returned unchanged rather than cut back partway.
    EXPECT_EQ(backtrack(clause(160) + u" scratch that send it"_qs), u"send it"_qs);
    const QString longer = clause(161) + u" scratch that send it"_qs;
    EXPECT_EQ(backtrack(longer), longer);
    // The count starts after "Done. ", so an earlier sentence does not use up the limit. The 160
    // emoji are 800 code points, and the commas around the cue go with it.
    EXPECT_EQ(backtrack(u"Done. "_qs + kFamily.repeated(160) + u", scratch that, go"_qs), u"Done. go"_qs);
}

TEST(VoiceTextLists, SpokenListsBecomeNumberedLines)
{
    struct Case {
        const char* in;
        // No value means that the line is not a list, and a caller can then keep its text as it
        // is.
        std::optional<const char*> out;
    };
    // Ordinals, digits and "number one" make a list from two items, but bare "one two three"
    // before single nouns is taken for counting. Markers must come in sequence: in "one wash the
    // car three feed the cat two walk the dog three clean up" the first "three" comes while two is
    // due, so it stays in item 1, and the later one opens item 3. An item that runs over a
    // sentence end, as in "one buy milk. Then go home", rules out the list.
    const Case cases[] = {
        {"my goals are: one finish the report two call the bank three book flights",
         "my goals are:\n1. Finish the report\n2. Call the bank\n3. Book flights"},
        {"one apples two pears three plums", std::nullopt},
        {"first apples second pears", "1. Apples\n2. Pears"},
        {"1. milk 2. eggs", "1. Milk\n2. Eggs"},
        {"number one tea number two coffee", "1. Tea\n2. Coffee"},
        {"I have one dog and two cats and three fish", std::nullopt},
        {"one wash the car three feed the cat two walk the dog three clean up",
         "1. Wash the car three feed the cat\n2. Walk the dog\n3. Clean up"},
        {"one buy milk. Then go home two call mom three sleep well", std::nullopt},
        {"first apples second", std::nullopt}, // a number that ends the line is no marker
        {"first iPhone second github", "1. iPhone\n2. GitHub"},
    };
    // Holds only the one term, with the built-in names switched off, so that the rows do not
    // depend on the glossary.
    const WordTable protectedWords = wordTable(false, {}, {{u"GitHub"_qs}, {}, {}});
    for (const auto& c : cases) {
        QString line = q(c.in);
        // Only the last row ends this way. It reaches numberedList with the name already spelled
        // "GitHub", and the row then checks that making items leaves the capitals of "GitHub" and
        // "iPhone" as they are.
        if (line.endsWith(u"github"_qs))
            line.replace(u"github"_qs, u"GitHub"_qs);
        const auto list = numberedList(line, protectedWords);
        if (c.out)
            EXPECT_EQ(list, std::optional(q(*c.out))) << c.in;
        else
            EXPECT_EQ(list, std::nullopt) << c.in;
    }
}

TEST(VoiceTextLists, AnItemHoldsAtMost320Bytes)
{
    // Each thumbs-up is one character but four bytes.
    const QString thumb = u"\U0001F44D"_qs;
    const auto list = [&](int thumbs) {
        return numberedList(u"first "_qs + thumb.repeated(thumbs) + u" second eggs"_qs, WordTable());
    };
    // 80 thumbs at four bytes each make exactly 320, so the marker word and the spaces around the
    // item are not counted. At 81, or 324 bytes, the whole list is given up instead of cutting the
    // item short.
    EXPECT_EQ(list(80), std::optional(u"1. "_qs + thumb.repeated(80) + u"\n2. Eggs"_qs));
    EXPECT_EQ(list(81), std::nullopt);
}

TEST(VoiceTextShape, ContractionsCapitalsAndEndPunctuation)
{
    struct Case {
        const char* tone;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"formal", "I'm sure it’s fine", "I am sure it is fine."},
        {"formal", "we can't and they won't", "We cannot and they will not."},
        {"casual", "I am sure it is fine", "I'm sure it's fine"},
        {"casual", "we are sure they cannot do not", "We're sure they can't don't"},
        {"casual", "mail me@it is", "Mail me@it is"},
        {"standard", "can you send me the file", "Can you send me the file?"},
        {"casual", "how do we start", "How do we start?"},
        {"standard", "send the file", "Send the file"},
        {"formal", "send the file", "Send the file."},
        {"standard", "please open the file main.ts", "Please open the file main.ts"},
        {"standard", "please ask the team @readme", "Please ask the team @readme"},
        {"standard", "the config lives in src/app", "The config lives in src/app"},
        {"standard", "iPhone sales went up today", "iPhone sales went up today."},
        {"standard", "GitHub is down again today", "GitHub is down again today."},
        {"standard", "main.ts is where it starts", "main.ts is where it starts."},
        {"standard", "we will meet at the café", "We will meet at the café."},
        {"standard", "we will meet at the cafe\u0301", "We will meet at the cafe\u0301."},
        {"standard", "this ends with an emoji \U0001F44D", "This ends with an emoji \U0001F44D"},
        {"standard", "e\u0301lan is a word I like", "E\u0301lan is a word I like."},
    };
    for (const auto& c : cases) {
        const QString tone = q(c.tone);
        // Contractions come first, so that the capital and the end mark are chosen for the words
        // as they will finally read. The empty table means that no word is protected by the user's
        // vocabulary.
        EXPECT_EQ(punctuate(contracted(q(c.in), tone), tone, WordTable()), q(c.out)) << c.tone << ": " << c.in;
    }
    // A term the user spells in small letters keeps them even where a sentence opens.
    EXPECT_EQ(capitalized(u"github rocks"_qs, wordTable(false, {}, {{u"github"_qs}, {}, {}})), u"github rocks"_qs);
}

TEST(VoiceTextDeveloper, SpokenIdentifiersAndCommands)
{
    struct Case {
        const char* in;
        // Empty text and no value mean different things. "terminal command:" is a command with
        // nothing after its prefix and gives "", while "git status" has nothing to convert and
        // gives no value, so it goes on as ordinary text.
        std::optional<const char*> out;
    };
    // "dash" joins the word after it and "double dash" or "dash dash" gives two hyphens, while
    // "slash" and "dot" join the words on both sides. So "cd src slash app" becomes "cd src/app".
    // "git push dash dash force" needs no spoken prefix, as its symbols already mark it as a
    // command. For identifiers a closing period is dropped, but a second sentence, as in "Camel
    // case foo. Then bar", means that no name was asked for.
    const Case cases[] = {
        {"camel case user id", "userID"},
        {"pascal case api client", "APIClient"},
        {"snake case max retry count.", "max_retry_count"},
        {"screaming snake case max retries", "MAX_RETRIES"},
        {"constant case max retries", "MAX_RETRIES"},
        {"kebab case main menu", "main-menu"},
        {"use camel case: total price", "totalPrice"},
        {"camel case nai\u0308ve bayes", "nai\u0308veBayes"},
        {"camel case", std::nullopt},
        {"Camel case foo. Then bar", std::nullopt},
        {"terminal command git commit dash m", "git commit -m"},
        {"shell command npm install double dash save dev", "npm install --save dev"},
        {"command line cd src slash app", "cd src/app"},
        {"cli, open index dot html", "open index.html"},
        {"terminal command ls dash la", "ls -la"},
        {"git push dash dash force", "git push --force"},
        {"git status", std::nullopt},
        {"terminal command:", ""},
        {"Command line tools are great", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto command = developerCommand(q(c.in), u"standard"_qs);
        if (c.out)
            EXPECT_EQ(command, std::optional(q(*c.out))) << c.in;
        else
            EXPECT_EQ(command, std::nullopt) << c.in;
    }
    // The same words as in the last row: only the code tone takes "Command line" for a prefix
    // here.
    EXPECT_EQ(developerCommand(u"Command line tools are great"_qs, u"code"_qs), std::optional(u"tools are great"_qs));
    // At most 320 bytes.
    EXPECT_EQ(developerCommand(u"use snake case "_qs + u"a "_qs.repeated(152) + u"b"_qs, u"code"_qs),
              std::optional(u"a_"_qs.repeated(152) + u"b"_qs));
    // The prefix counts towards the limit: "use snake case " is 15 bytes, 152 times "a " is 304,
    // and "b" makes 320. With "bc" it is 321, and nothing is converted.
    EXPECT_EQ(developerCommand(u"use snake case "_qs + u"a "_qs.repeated(152) + u"bc"_qs, u"code"_qs), std::nullopt);
    // U+2028 is a line separator. Treating it as just another space would join words from two
    // lines into one identifier.
    EXPECT_EQ(developerCommand(u"camel case user\u2028name"_qs, u"code"_qs), std::nullopt);
}

TEST(VoiceTextDeveloper, SourceIsRecognised)
{
    struct Case {
        const char* in;
        bool source;
    };
    // Recognised source is spared the cleanup, so a wrong yes would leave plain speech unshaped,
    // and a wrong no would put capitals and periods into code. That is why a tool's name alone is
    // not enough: "node js rocks" is speech. An address counts when it is the entire text, and
    // "let x = 5" counts in small letters only, since a capital "Let" reads as the start of a
    // sentence.
    const Case cases[] = {
        {"npm install", true},
        {"cd projects", true},
        {"x = 5", true},
        {"print(value)", true},
        {"if (a) { b }", true},
        {"run `make` now", true},
        {"https://example.com/a", true},
        {"ada@example.com", true},
        {"a => b", true},
        {"HTTP://x", true},
        {"http://", false},
        {"a@", false},
        {"@a", false},
        {"ada@example.com today", false},
        {"swift ui is great", false},
        {"node js rocks", false},
        {"node dot js rocks", false},
        {"Let x = 5", false},
        {"let x = 5", true},
        {"send the file to ada", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeSource(q(c.in)), c.source) << c.in;
}

TEST(VoiceTextVocabulary, TheWordTableAndLongestMatch)
{
    // The built-in names are switched on here, so the user's entries in the checks below have to
    // hold their own against them.
    const auto substituted = [](const char* text, const QStringList& terms = {}, const PhraseMap& corrections = {},
                                const PhraseMap& snippets = {}) {
        return substitute(q(text), wordTable(true, {}, {terms, corrections, snippets}));
    };
    struct Case {
        const char* in;
        const char* out;
    };
    // The words of a phrase must be one single space apart: a comma or a second space between
    // "git" and "hub" breaks the match. Text in backticks is one token, so nothing inside it is
    // replaced.
    const Case builtIn[] = {
        {"we deploy to cloud flare and vercel using git hub actions",
         "we deploy to Cloudflare and Vercel using GitHub actions"},
        {"the a p i uses json over https", "the API uses JSON over HTTPS"},
        {"git, hub stays", "git, hub stays"},
        {"git  hub stays", "git  hub stays"},
        {"`git hub` stays quoted", "`git hub` stays quoted"},
    };
    for (const auto& c : builtIn)
        EXPECT_EQ(substituted(c.in).text, q(c.out)) << c.in;
    // Without the built-in names and with an empty profile the table holds nothing, so the text
    // passes through unchanged.
    EXPECT_EQ(substitute(u"the a p i uses json"_qs, wordTable(false, {}, {})).text, u"the a p i uses json"_qs);

    // Matching ignores case and accents, and the result is written as the user spelled the term,
    // so the accented form loses its accent here.
    EXPECT_EQ(substituted("ask siobhan and Si\u0301obhan", {u"Siobhan"_qs}).text, u"ask Siobhan and Siobhan"_qs);
    // A term with a capital inside is also matched when it is heard as separate words, so "i
    // phone" finds "iPhone".
    EXPECT_EQ(substituted("my i phone and iphone", {u"iPhone"_qs}).text, u"my iPhone and iPhone"_qs);
    // Two words beat one: if the user's "Next" were applied first, the result would be "Next js".
    EXPECT_EQ(substituted("use next js here", {u"Next"_qs}).text, u"use Next.js here"_qs);
    EXPECT_EQ(substituted("it’s ok", {u"It's OK"_qs}).text, u"It's OK"_qs);
    EXPECT_EQ(substituted("open figma", {}, {{u"figma"_qs, u"FIGMA"_qs}}).text, u"open FIGMA"_qs);

    // Both maps have an entry for the same word, and the snippet wins over the correction. The
    // keys differ in case only, which does not count.
    const auto withSnippet =
        substituted("open figma", {}, {{u"figma"_qs, u"FIGMA"_qs}}, {{u"Figma"_qs, u"the design file"_qs}});
    EXPECT_EQ(withSnippet.text, u"open the design file"_qs);
    EXPECT_TRUE(withSnippet.hasSnippet);
    EXPECT_FALSE(substituted("open figma").hasSnippet);

    // Phrases of up to 16 tokens match; a longer trigger never does.
    const QString sixteen = u"w "_qs.repeated(15) + u"w"_qs;
    const QString seventeen = sixteen + u" w"_qs;
    EXPECT_EQ(substitute(sixteen, wordTable(false, {}, {{}, {}, {{sixteen, u"16"_qs}}})).text, u"16"_qs);
    EXPECT_EQ(substitute(seventeen, wordTable(false, {}, {{}, {}, {{seventeen, u"17"_qs}}})).text, seventeen);
}

TEST(VoiceTextVocabulary, ContextWordsAreTheCapitalisedOnesNearTheEnd)
{
    // A capital that opens a sentence or a line, or sits on a common word,
    // proves no name; one inside a word does.
    EXPECT_EQ(contextWords(u"Thanks, Priyanka! Ping R2D2 about the GraphQL meetup"_qs),
              (QStringList{u"Priyanka"_qs, u"GraphQL"_qs}));
    // "O’Neil" opens the text, so only the capital N inside the word makes it count. Quotes and
    // brackets around a word are not part of it, while an apostrophe or a hyphen within it is. The
    // common word "Hi" is left out even in brackets.
    EXPECT_EQ(contextWords(u"O’Neil and Jean-Luc said (Hi) to “Zoë” x"_qs),
              (QStringList{u"O’Neil"_qs, u"Jean-Luc"_qs, u"Zoë"_qs}));
    EXPECT_EQ(contextWords(u"Hi Sam,\nThe report is attached. Please review it before Monday."_qs),
              (QStringList{u"Sam"_qs, u"Monday"_qs}));

    // The window is the last 1500 characters, emoji counting once each.
    EXPECT_EQ(contextWords(u"ZEd "_qs + kFamily.repeated(1496)), QStringList{u"ZEd"_qs});
    // "ZEd " is four characters, so 1496 emoji fill the window exactly. With one more, the window
    // begins after the Z, and the leftover "Ed" must not be reported as a name.
    EXPECT_EQ(contextWords(u"ZEd "_qs + kFamily.repeated(1497)), QStringList());

    // A word has at most 48 characters, a letter with its marks counting once.
    const QString accentedA = u"A\u0308"_qs;
    EXPECT_EQ(contextWords(accentedA.repeated(48)), QStringList{accentedA.repeated(48)});
    // A word that is too long is dropped whole, not shortened to 48 characters.
    EXPECT_EQ(contextWords(accentedA.repeated(49)), QStringList());

    // Builds 45 distinct names, "Namea" to "Namez" and then "Nameaa" to "Namess". The first five
    // are gone from the result, so at most 40 words are kept and those nearest the end win, still
    // in the order of the text.
    QStringList many;
    for (int i = 0; i < 45; ++i)
        many.append(u"Name"_qs + QString(QChar(u'a' + i % 26)).repeated(1 + i / 26));
    EXPECT_EQ(contextWords(many.join(u' ')), many.mid(5));
}

TEST(VoiceTextFiles, SpokenFileNamesBecomeMentions)
{
    // Covers the paths that can be matched and those that must not be: an absolute path, one that
    // climbs out with "..", one with a space and one without an extension. "util.ts" exists in two
    // folders so that its bare name is ambiguous.
    const QStringList files{
        u"Sources/App/main.ts"_qs, u"a/util.ts"_qs, u"b/util.ts"_qs,    u"src/my_file.ts"_qs, u"lib/date-utils.ts"_qs,
        u"/etc/hosts.txt"_qs,      u"../up.ts"_qs,  u"has space.ts"_qs, u"Makefile"_qs};
    // Speech is compared without case, underscores or hyphens, and the mention is written with the
    // path's own spelling. "tag", "mention" and "at sign" are swallowed by the mention. An
    // ambiguous name is left as spoken, but naming the folder settles it: "a slash util dot ts"
    // gives "@a/util.ts". A comma within the name breaks the match, and text that already has its
    // @ is not tagged again.
    const Row rows[] = {
        {"open main dot ts", "open @Sources/App/main.ts"},
        {"open main.ts", "open @Sources/App/main.ts"},
        {"open sources slash app slash main dot ts", "open @Sources/App/main.ts"},
        {"mention main dot ts please", "@Sources/App/main.ts please"},
        {"see tag main dot ts and at sign my file dot ts", "see @Sources/App/main.ts and @src/my_file.ts"},
        {"util dot ts", "util dot ts"},
        {"a slash util dot ts", "@a/util.ts"},
        {"date utils dot ts", "@lib/date-utils.ts"},
        {"hosts dot txt or up dot ts or space dot ts or makefile",
         "hosts dot txt or up dot ts or space dot ts or makefile"},
        {"main, dot ts", "main, dot ts"},
        {"@main dot ts", "@main dot ts"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(taggedFiles(q(r.in), files), q(r.out)) << r.in;
    EXPECT_EQ(taggedFiles(u"open main dot ts"_qs, {}), u"open main dot ts"_qs);
    // A window is 12 tokens at most.
    EXPECT_EQ(taggedFiles(u"a b c d e f g h i j k dot ts"_qs, {u"abcdefghijk.ts"_qs}),
              u"a b c d e f g h i j k dot ts"_qs);
    // The ten letters with "dot" and "ts" make 12 tokens and just fit. The line before has eleven
    // letters, 13 tokens in all, and finds nothing although the file is listed.
    EXPECT_EQ(taggedFiles(u"b c d e f g h i j k dot ts"_qs, {u"bcdefghijk.ts"_qs}), u"@bcdefghijk.ts"_qs);
}

TEST(VoiceTextFiles, APathHasAtMost300Characters)
{
    // Decomposed in the path, composed as spoken: one character either way.
    const auto path = [](int accents) {
        return u"a/"_qs + kAccented.repeated(accents) + u".ts"_qs;
    };
    const auto spoken = [](int accents) {
        return u"open "_qs + QString(u'\u00E9').repeated(accents) + u".ts"_qs;
    };
    // "a/" and ".ts" add five characters, so 295 accents make a path of 300. The mention carries
    // the path's decomposed letters, not the composed ones that were spoken.
    EXPECT_EQ(taggedFiles(spoken(295), {path(295)}), u"open @"_qs + path(295));
    EXPECT_EQ(taggedFiles(spoken(296), {path(296)}), spoken(296));
}

TEST(VoiceTextLearning, LearnsOneMisheardWord)
{
    struct Case {
        const char* inserted;
        const char* edited;
        std::optional<std::pair<const char*, const char*>> learnt;
    };
    // A pair is learnt from one changed spot where the new form sounds like the old one. Edits
    // that change only case, spacing or accents, such as "postgres", "tensor flow" or "renee",
    // teach nothing, as the word table already matches across those. Swapping one ordinary first
    // name for another, fixing a plain typo or changing two places teaches nothing either.
    // Brackets around the word stay out of the pair.
    const Case cases[] = {
        {"I store it as jason files", "I store it as JSON files", std::pair{"jason", "JSON"}},
        {"ask doker", "ask Docker", std::pair{"doker", "Docker"}},
        {"ask doker", "ask docker", std::nullopt},
        {"use graffana today", "use grafana today", std::pair{"graffana", "grafana"}},
        {"we recieve it", "we receive it", std::nullopt},
        {"teh end", "the end", std::nullopt},
        {"call Jon", "call John", std::nullopt},
        {"call Katherine", "call Kathryn", std::nullopt},
        {"we use super base.", "we use Supabase.", std::pair{"super base", "Supabase"}},
        {"we use tensor flow", "we use TensorFlow", std::nullopt},
        {"we use postgres", "we use Postgres", std::nullopt},
        {"call renee", "call Rene\u0301e", std::nullopt},
        {"send the red file", "sent the blue file", std::nullopt},
        {"the red car", "the blue bus", std::nullopt},
        {"ask (doker)", "ask (Docker)", std::pair{"doker", "Docker"}},
        {"version two", "version 2", std::nullopt},
        {"same", "same", std::nullopt},
    };
    for (const auto& c : cases) {
        // The whole map is compared, so a row also fails when something is learnt beyond the
        // expected pair.
        PhraseMap expected;
        if (c.learnt)
            expected.insert(q(c.learnt->first), q(c.learnt->second));
        EXPECT_EQ(learn(q(c.inserted), q(c.edited)), expected) << c.inserted << " -> " << c.edited;
    }
}

TEST(VoiceTextLearning, LimitsCountCharacters)
{
    // A form of 48 characters, two code points each, is learnt; 49 is not.
    const QString a = u"a\u0308"_qs;
    // Both forms come to exactly length characters: "k", length - 2 accented letters and "e"
    // against "K" and length - 1 accented letters. Apart from case they differ in the last
    // character only, so nothing but the length can decide the outcome.
    const auto pair = [&](int length) {
        return learn(u"say k"_qs + a.repeated(length - 2) + u"e"_qs, u"say K"_qs + a.repeated(length - 1));
    };
    EXPECT_EQ(pair(48).size(), 1);
    EXPECT_EQ(pair(49).size(), 0);

    // Texts of up to 4096 characters teach; longer ones do not.
    const auto learnt = [&](int characters) {
        // "jason " takes six characters, which brings the inserted text to exactly the given
        // count. The edited one is a character shorter, so at 4097 it is the inserted text alone
        // that is over the limit.
        const QString tail = kFamily.repeated(characters - 6);
        return learn(u"jason "_qs + tail, u"JSON "_qs + tail).size();
    };
    EXPECT_EQ(learnt(4096), 1);
    EXPECT_EQ(learnt(4097), 0);

    // Replacing one visible emoji by another is one edit. Counted in code points it would be four,
    // because the family holds four more than the single figure.
    EXPECT_EQ(editDistance(kFamily, u"\U0001F468"_qs), 1);
    EXPECT_EQ(editDistance(u"kitten"_qs, u"sitting"_qs), 3);
    EXPECT_EQ(editDistance(QString(), u"abc"_qs), 3);
}

TEST(VoiceTextLearning, HintsInOrderWithoutRepeats)
{
    const VoiceProfile vocabulary{{u"Siobhan"_qs, u"  "_qs, u"siobhan"_qs},
                                  {{u"zed"_qs, u"Zed"_qs}, {u"ann"_qs, u"Anne"_qs}},
                                  {{u"sign off"_qs, u"Best"_qs}}};
    // The order is terms, the written forms of corrections, snippet triggers, names from the
    // context, file names without their folders and then the glossary. Corrections follow their
    // sorted keys, so "ann" puts "Anne" before "Zed". The blank term is skipped, and neither
    // "siobhan" nor the context's "Siobhan" is listed a second time.
    const QStringList hinted = hints(vocabulary, u"ask Siobhan and Priya"_qs, {u"src/main.ts"_qs, u"README.md"_qs});
    // An assertion, as the slices below say nothing useful about a shorter list.
    ASSERT_GE(hinted.size(), 7);
    EXPECT_EQ(hinted.mid(0, 7), (QStringList{u"Siobhan"_qs, u"Anne"_qs, u"Zed"_qs, u"sign off"_qs, u"Priya"_qs,
                                             u"main.ts"_qs, u"README.md"_qs}));
    // This holds only while none of the seven hints above is also in the glossary. One that was
    // would be dropped there as a repeat, and the comparison would fail.
    EXPECT_EQ(hinted.mid(7), glossary());

    QStringList terms;
    for (int i = 0; i < 150; ++i)
        terms.append(u"Term"_qs + QString::number(i));
    // The list stops at 100 hints, and the user's terms come first, so here they leave no room for
    // the glossary.
    EXPECT_EQ(hints({terms, {}, {}}, {}, {}), terms.mid(0, 100));

    // A phrase of 96 characters is a hint, one of 97 is not.
    const QStringList edge = hints({{kFamily.repeated(96), kFamily.repeated(97)}, {}, {}}, {}, {});
    // The hint that is too long is left out, not shortened: the glossary follows directly after
    // the first one.
    EXPECT_EQ(edge.front(), kFamily.repeated(96));
    EXPECT_EQ(edge.mid(1), glossary());
}

TEST(VoiceTextRanges, MatchesAndBadPatterns)
{
    // A range is a start and an end, with the end not included: "22" begins at 3 and ends at 5.
    EXPECT_EQ(ranges(u"a1b22"_qs, u"\\d+"_qs), (QList<TextRange>{{1, 2}, {3, 5}}));
    // A pattern that does not compile gives no matches instead of an error.
    EXPECT_TRUE(ranges(u"abc"_qs, u"(unclosed"_qs).isEmpty());
    // Quoted code with its backticks is one token, and so is a URL with its query. "c++" keeps its
    // plus signs, but the comma and the closing hyphen belong to no token.
    EXPECT_EQ(tokens(u"see `a b`, https://x.io/p?q=1 and c++ o’neil-"_qs),
              (QList<TextRange>{{0, 3}, {4, 9}, {11, 29}, {30, 33}, {34, 37}, {38, 44}}));
    // An unclosed backtick starts nothing; a scheme needs something after it;
    // a run of dots holds no word; a word ends at its last letter.
    EXPECT_EQ(tokens(u"`ab ftp:// ... .a.b. x"_qs), (QList<TextRange>{{1, 3}, {4, 7}, {15, 19}, {21, 22}}));
}

TEST(VoiceTextUnicode, TermKeysFoldCaseAccentsAndApostrophes)
{
    // Words are compared by this key, so both the spoken and the stored form must go through it.
    // The curly apostrophe becomes a straight one.
    EXPECT_EQ(text::termKey(u"Síobhán O’Neil"_qs), u"siobhan o'neil"_qs);
    EXPECT_EQ(text::termKey(u"Si\u0301obhan"_qs), u"siobhan"_qs);
    // Full case folding turns "ß" into "ss". Lowercasing alone would leave the two spellings
    // different.
    EXPECT_EQ(text::termKey(u"STRASSE"_qs), text::termKey(u"straße"_qs));
    // The family, the accented letter, the line ending and the flag count one each, although every
    // one of them is made of at least two code points.
    EXPECT_EQ(text::graphemeCount(kFamily + kAccented + u"\r\n🇩🇪"_qs), 4);
}
