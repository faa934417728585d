/*
 * Feeds tables of seconds to the clock that decides when a take ends and words its countdown, and
 * to the page that merges timed pieces of text. One clock serves a whole row of checks, because
 * the release debounce depends on the checks before it. A page likewise takes its updates in order
 * before it is joined.
 */
#include "voice/DictationClock.h"
#include "voice/SpokenPage.h"

#include <gtest/gtest.h>

using namespace molvik;
using Stop = DictationClock::Stop;

namespace {
struct Check {
    double seconds;
    // Empty means the key's state is unknown: it neither counts as a release nor lets an earlier
    // one go on ageing.
    std::optional<bool> fnDown;
    double noBuffersFor;
    std::optional<Stop> expected;
};

void run(const char* name, const std::vector<Check>& checks)
{
    SCOPED_TRACE(name);
    DictationClock clock;
    for (size_t i = 0; i < checks.size(); ++i) {
        const Check& c = checks[i];
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clock.check(c.seconds, c.fnDown, c.noBuffersFor), c.expected) << "check " << i;
    }
}
} // namespace

TEST(DictationClock, ChecksEndListeningByLimitSilenceAndKey)
{
    run("the limit wins over the released key", {{1800, false, 0, Stop::limit}});
    run("the limit wins over silence", {{1800, true, 9, Stop::limit}});
    run("silence just under the limit", {{1799.9, true, 5, Stop::interrupted}});
    run("silence wins over the key", {{10, false, 0, {}}, {10.3, false, 5, Stop::interrupted}});
    // Five seconds without buffers is the threshold: 5 interrupts above, 4.99 does not.
    run("almost silent", {{10, true, 4.99, {}}});
    // A first check with the key up just starts the debounce. At 10.1 it has been up for 0.1 s,
    // too short; at 10.3 for 0.3 s, which releases.
    run("released after the debounce", {{10.0, false, 0, {}}, {10.1, false, 0, {}}, {10.3, false, 0, Stop::released}});
    // The time counts from 10.2, the first check after the key was down again, so 10.3 is still
    // too early and 10.4 releases.
    run("held again restarts the debounce",
        {{10.0, false, 0, {}}, {10.1, true, 0, {}}, {10.2, false, 0, {}}, {10.3, false, 0, {}},
         {10.4, false, 0, Stop::released}});
    run("an unknown key never releases", {{10, {}, 0, {}}, {11, {}, 0, {}}, {100, {}, 0, {}}});
    run("an unknown key clears the release", {{10, false, 0, {}}, {10.1, {}, 0, {}}, {10.3, false, 0, {}}});
}

TEST(DictationClock, LabelCountsUpThenDownInTheLastMinute)
{
    // Up to 1739 the label shows time gone; from 1740 it shows what is left of 1800, so 1741 reads
    // 0:59. Negative times and times past the limit read 0:00.
    const std::vector<std::pair<int, const char*>> cases{
        {0, "0:00"},    {59, "0:59"},    {75, "1:15"},    {1739, "28:59"}, {1740, "1:00"},
        {1741, "0:59"}, {1799, "0:01"},  {1800, "0:00"},  {1900, "0:00"},  {-3, "0:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(DictationClock::label(seconds), QString::fromUtf8(text)) << seconds;
}

namespace {
struct Update {
    double start;
    double end;
    const char* text;
};

QString page(const std::vector<Update>& updates, bool spaces = true)
{
    SpokenPage p;
    for (const auto& u : updates)
        p.update(u.start, u.end, QString::fromUtf8(u.text));
    return p.joined(spaces);
}
} // namespace

TEST(SpokenPage, UpdatesReplaceWhatTheyCoverAndKeepTimeOrder)
{
    const std::vector<Update> ab{{0, 1, "A"}, {1.5, 2, "B"}};
    struct Case {
        const char* name;
        std::vector<Update> more;
        const char* joined;
    };
    // Touching is not covering: C starts at 2, where B ends, and B stays. An equal start does
    // replace, even for a piece of no length such as Z.
    const std::vector<Case> cases{
        {"a later version of B replaces it", {{1.5, 2.5, "B2"}}, "A B2"},
        {"a piece over the start of A replaces A and keeps B", {{0, 0.5, "A2"}}, "A2 B"},
        {"a piece after B is appended", {{2, 3, "C"}}, "A B C"},
        {"a piece with the start of A replaces it", {{0, 0, "Z"}}, "Z B"},
        {"a piece between A and B is inserted there", {{1.1, 1.2, "M"}}, "A M B"},
        {"a piece over both replaces both", {{0, 2, "AB"}}, "AB"},
        {"blanks only are ignored", {{3, 4, " \n\t "}}, "A B"},
        {"an end before the start is ignored", {{3, 2, "C"}}, "A B"},
        {"a negative start is ignored", {{-1, 2, "C"}}, "A B"},
        {"a time that is not finite is ignored", {{1, INFINITY, "C"}, {NAN, 3, "C"}}, "A B"},
        {"text is trimmed", {{2, 3, "  C \n"}}, "A B C"},
    };
    for (const auto& c : cases) {
        std::vector<Update> all = ab;
        all.insert(all.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(page(all), QString::fromUtf8(c.joined)) << c.name;
    }
}

TEST(SpokenPage, JoinsWithSpacesPunctuationAndBlankLines)
{
    EXPECT_EQ(page({{0, 1, "Hello"}, {1.2, 1.5, ", world"}}), "Hello, world");
    EXPECT_EQ(page({{0, 1, "Hello"}, {1.2, 1.5, "…and"}}), "Hello…and");
    // The pause from 1 to 3 makes a blank line, which wins over joining punctuation directly; the
    // 0.2 s pauses above do not.
    EXPECT_EQ(page({{0, 1, "Hello"}, {3, 3.5, ", world"}}), "Hello\n\n, world");
    EXPECT_EQ(page({{0, 1, "Hello"}, {1.2, 1.5, "world"}}), "Hello world");
    EXPECT_EQ(page({{0, 1, "こんにちは"}, {1.2, 1.5, "世界"}}, false), "こんにちは世界");
    EXPECT_EQ(page({{0, 1, "こんにちは"}, {3.0, 3.5, "世界"}}, false), "こんにちは\n\n世界");
    EXPECT_EQ(page({}), "");
}
