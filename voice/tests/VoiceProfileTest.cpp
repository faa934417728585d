/*
 * Pins the rules of a vocabulary profile: size limits, JSON form, three-way merge and two user
 * messages. The larger checks are tables of named cases run through one loop, so a failure prints
 * the case's name. Validation and merging refuse by throwing a VoiceProfileIssue, and the tests
 * tell a broken limit (invalid) from edits that cannot be reconciled (conflict). Decoding differs:
 * bad input gives a result that tests false.
 */
#include "platform/Json.h"
#include "voice/VoiceProfile.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// Appends 0 to count - 1 to the prefix, so the strings are distinct and a list of 1501 passes a
// count limit without duplicates. The order is numeric, not sorted: term10 follows term9.
QStringList numbered(int count, const QString& prefix = QStringLiteral("term"))
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << prefix + QString::number(i);
    return out;
}

// Distinct keys matter here: a repeated key would overwrite its predecessor and leave the map
// short of the size under test.
PhraseMap numberedMap(int count)
{
    PhraseMap map;
    for (const QString& key : numbered(count, QStringLiteral("say ")))
        map.insert(key, QStringLiteral("text"));
    return map;
}

// Turns the exception of validated() into a bool for the limits table. An issue of another case
// still gives false but also records a failure, so a refusal for the wrong reason is noticed.
bool valid(const VoiceProfile& profile)
{
    try {
        profile.validated();
        return true;
    } catch (const VoiceProfileIssue& issue) {
        EXPECT_EQ(issue.issue(), VoiceProfileIssue::Case::invalid);
        return false;
    }
}

} // namespace

TEST(VoiceProfile, LimitsAtTheirEdges)
{
    // At 120 characters, a limit counted in characters would let the 241-byte phrase below
    // through.
    const QString bytes240 = QString(120, QChar(0xE9)); // two UTF-8 bytes each
    struct Case {
        const char* name;
        VoiceProfile profile;
        bool valid;
    };
    const Case cases[] = {
        {"1500 terms", {numbered(1500), {}, {}}, true},
        {"1501 terms", {numbered(1501), {}, {}}, false},
        {"1500 corrections", {{}, numberedMap(1500), {}}, true},
        {"1501 corrections", {{}, numberedMap(1501), {}}, false},
        {"500 snippets", {{}, {}, numberedMap(500)}, true},
        {"501 snippets", {{}, {}, numberedMap(501)}, false},
        {"phrase of 240 bytes", {{bytes240}, {}, {}}, true},
        {"phrase of 241 bytes", {{bytes240 + u'a'}, {}, {}}, false},
        {"bytes measured untrimmed", {{bytes240 + u' '}, {}, {}}, false},
        {"phrase of spaces", {{QStringLiteral("   ")}, {}, {}}, false},
        {"phrase of a line break", {{QStringLiteral("\n")}, {}, {}}, false},
        {"term with a line feed", {{QStringLiteral("two\nlines")}, {}, {}}, false},
        {"correction's written text empty", {{}, {{QStringLiteral("jason"), QString()}}, {}}, false},
        {"correction's heard text blank", {{}, {{QStringLiteral(" "), QStringLiteral("JSON")}}, {}}, false},
        {"snippet text with NUL", {{}, {}, {{QStringLiteral("sig"), QStringLiteral("a") + QChar(0) + u'b'}}}, false},
        {"empty snippet text", {{}, {}, {{QStringLiteral("sig"), QString()}}}, false},
        {"snippet text of 16000 bytes", {{}, {}, {{QStringLiteral("sig"), QString(16000, u'x')}}}, true},
        {"snippet text of 16001 bytes", {{}, {}, {{QStringLiteral("sig"), QString(16001, u'x')}}}, false},
        {"snippet text may hold line breaks", {{}, {}, {{QStringLiteral("sig"), QStringLiteral("a\nb")}}}, true},
        // 40 snippets of 15990 bytes are within every other limit.
        {"encoding over 512000 bytes", {{}, {}, [] {
             // The texts alone come to 40 × 15990 = 639600 bytes, so the limit on the whole
             // encoding is the one that refuses this profile.
             PhraseMap map;
             for (const QString& key : numbered(40, QStringLiteral("say ")))
                 map.insert(key, QString(15990, u'x'));
             return map;
         }()},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid(c.profile), c.valid) << c.name;
}

TEST(VoiceProfile, ValidationNeverNormalises)
{
    // Padding and a repeated term both survive, so a caller that wants trimmed or unique terms
    // must see to that before validating.
    const VoiceProfile padded{{QStringLiteral(" Rust "), QStringLiteral(" Rust ")}, {}, {}};
    EXPECT_EQ(padded.validated(), padded);
}

TEST(VoiceProfile, JsonNeedsAllThreeKeysAndIgnoresOthers)
{
    const VoiceProfile profile{{QStringLiteral("Zig"), QStringLiteral("Ada")},
                               {{QStringLiteral("jason"), QStringLiteral("JSON")}},
                               {{QStringLiteral("my sig"), QStringLiteral("Best,\nAda")}}};
    EXPECT_EQ(VoiceProfile::decode(profile.encoded()), profile);
    EXPECT_EQ(VoiceProfile::decode(R"({"terms":[],"corrections":{},"snippets":{},"extra":1})"), VoiceProfile{});
    // In turn: a missing key, a term and a correction that are not strings, an array at the top
    // level, and text that is not JSON. One bad element refuses the whole profile instead of being
    // dropped.
    for (const char* bad : {R"({"terms":[],"corrections":{}})", R"({"terms":["a",2],"corrections":{},"snippets":{}})",
                            R"({"terms":[],"corrections":{"a":1},"snippets":{}})", R"([])", "not json"})
        EXPECT_FALSE(VoiceProfile::decode(bad)) << bad;
}

TEST(VoiceProfile, MergeTable)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    using Map = PhraseMap;
    struct Case {
        const char* name;
        VoiceProfile local, remote, base;
        std::optional<VoiceProfile> merged; // none: conflict
    };
    // Rows list local, remote, then base. The base decides what a difference means: a term in base
    // and remote but not in local was deleted here, while one in remote alone was added there.
    const Case cases[] = {
        {"terms added on each side appear sorted",
         {{"zeta", "Rust"}, {}, {}},
         {{"alpha", "Rust"}, {}, {}},
         {{"Rust"}, {}, {}},
         VoiceProfile{{"Rust", "alpha", "zeta"}, {}, {}}},
        {"a term removed locally and kept remotely goes",
         {{"Go"}, {}, {}},
         {{"Go", "Rust"}, {}, {}},
         {{"Go", "Rust"}, {}, {}},
         VoiceProfile{{"Go"}, {}, {}}},
        {"a term both sides hold stays even if the base had it", {{"Go"}, {}, {}}, {{"Go"}, {}, {}}, {{"Go"}, {}, {}},
         VoiceProfile{{"Go"}, {}, {}}},
        {"local edit, remote unchanged: local text",
         {{}, Map{{a, "new"}}, {}},
         {{}, Map{{a, "old"}, {b, "x"}}, {}},
         {{}, Map{{a, "old"}}, {}},
         VoiceProfile{{}, Map{{a, "new"}, {b, "x"}}, {}}},
        {"remote edit, local unchanged: remote text", {{}, Map{{a, "old"}}, {}}, {{}, Map{{a, "new"}}, {}},
         {{}, Map{{a, "old"}}, {}}, VoiceProfile{{}, Map{{a, "new"}}, {}}},
        {"the same edit on both sides", {{}, Map{{a, "new"}}, {}}, {{}, Map{{a, "new"}}, {}}, {{}, Map{{a, "old"}}, {}},
         VoiceProfile{{}, Map{{a, "new"}}, {}}},
        {"edited differently on both sides", {{}, Map{{a, "one"}}, {}}, {{}, Map{{a, "two"}}, {}},
         {{}, Map{{a, "old"}}, {}}, std::nullopt},
        {"deleted locally, edited remotely", {{}, {}, {}}, {{}, Map{{a, "two"}}, {}}, {{}, Map{{a, "old"}}, {}},
         std::nullopt},
        {"edited locally, deleted remotely", {{}, Map{{a, "one"}}, {}}, {{}, {}, {}}, {{}, Map{{a, "old"}}, {}},
         std::nullopt},
        {"deleted on both sides stays deleted", {{}, {}, {}}, {{}, {}, {}}, {{}, Map{{a, "old"}}, {}},
         VoiceProfile{}},
        {"added on both sides with different texts", {{}, {}, Map{{a, "one"}}}, {{}, {}, Map{{a, "two"}}}, {},
         std::nullopt},
        {"snippets merge like corrections", {{}, {}, Map{{a, "mine"}}}, {{}, {}, Map{{b, "theirs"}}}, {},
         VoiceProfile{{}, {}, Map{{a, "mine"}, {b, "theirs"}}}},
    };
    for (const auto& c : cases) {
        try {
            const VoiceProfile merged = c.local.merged(c.remote, c.base);
            // Reached when the merge did not throw. A row that expects a conflict holds no
            // profile, so this must stop the test before the next line dereferences it.
            ASSERT_TRUE(c.merged) << c.name;
            EXPECT_EQ(merged, *c.merged) << c.name;
        } catch (const VoiceProfileIssue& issue) {
            EXPECT_FALSE(c.merged) << c.name;
            EXPECT_EQ(issue.issue(), VoiceProfileIssue::Case::conflict) << c.name;
        }
    }
}

TEST(VoiceProfile, MergeSortsByCodePointAndValidates)
{
    // U+FF21 (fullwidth A) is below U+1F600 as a code point but above its
    // surrogates as a UTF-16 unit.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString::fromUcs4(U"\uFF21");
    // In UTF-16 the emoji starts with the unit D83D, below FF21, so a plain QString comparison
    // would put it before the fullwidth letter.
    const VoiceProfile local{{emoji, fullwidth, QStringLiteral("b"), QStringLiteral("B")}, {}, {}};
    EXPECT_EQ(local.merged({}, {}).terms,
              (QStringList{QStringLiteral("B"), QStringLiteral("b"), fullwidth, emoji}));
    try {
        // Each side is within 1500 terms, but the base is empty, so nothing counts as deleted and
        // the union has 800 + 801 = 1601. The merged result is validated too, and fails as
        // invalid, not as conflict.
        VoiceProfile{numbered(800), {}, {}}.merged({numbered(801, QStringLiteral("other")), {}, {}}, {});
        FAIL() << "1601 terms merged";
    } catch (const VoiceProfileIssue& issue) {
        EXPECT_EQ(issue.issue(), VoiceProfileIssue::Case::invalid);
    }
}

TEST(VoiceProfileIssue, Messages)
{
    EXPECT_EQ(VoiceProfileIssue(VoiceProfileIssue::Case::unavailable).message(),
              "Sync is unavailable. Your local vocabulary is unchanged.");
    EXPECT_EQ(VoiceProfileIssue(VoiceProfileIssue::Case::identity).message(),
              "Sign in to Quenvarlin to sync your vocabulary.");
}
