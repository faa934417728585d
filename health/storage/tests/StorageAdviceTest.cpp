/*
 * Checks how a storage report is turned into a few options, how a model may choose among them, and
 * which sentence comes out. The reports are built in memory from plain byte counts, so no disk is
 * read. Plan is tested first on its own; then suggest() is run to its end with a scripted model
 * that counts its calls, which tells a local choice apart from one the model made. Expected
 * sentences format their sizes through MacDisk::size, so these tests do not fix that format
 * themselves.
 */
#include "health/MacDisk.h"
#include "health/storage/StorageAdvice.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;
using Kind = MacStorageAudit::Kind;
using Option = StorageAdvice::Plan::Option;

namespace {

// A report whose figures hold, per kind, files of the given sizes.
MacStorageAudit::Report report(std::initializer_list<std::pair<Kind, std::vector<std::int64_t>>> kinds)
{
    MacStorageAudit::Report r;
    // The counter runs on across all kinds, so each file has a path of its own: /f1, /f2 and so
    // on.
    int n = 0;
    for (const auto& [kind, sizes] : kinds)
        for (std::int64_t bytes : sizes)
            r.all.add({FileUrl::fromPath("/f" + QByteArray::number(++n)), bytes, 0}, kind);
    // A count that is not zero, so that the last line of the prompt has something to show. Only
    // the figures for all files are filled; the unchanged ones stay empty, which the "nothing
    // unchanged" case below relies on.
    r.skipped = 3;
    return r;
}

constexpr std::int64_t GB = 1'000'000'000;

// A model that answers what the test says and records what it was asked.
struct ScriptedModel {
    bool available = true;
    // Left empty, it plays a request that failed.
    std::optional<long long> answer;
    int asked = 0;
    QString instructions, prompt;
    // Both functions capture this object by pointer, so it must outlive the returned model. The
    // tests keep it as a local until waitFor has returned.
    StorageAdvice::Model model()
    {
        return {[this] { return available; },
                [this](QString i, QString p, CancelToken) -> QCoro::Task<std::optional<long long>> {
                    ++asked;
                    instructions = i;
                    prompt = p;
                    co_return answer;
                }};
    }
};

} // namespace

TEST(StorageAdvice, OptionsFromTheCategories)
{
    // The largest category sets the bar, and half of it is still enough: against 10 GB, 5 GB is
    // offered and one byte less is not. Within a category the fewest largest files that reach half
    // come first: 6 of 10 GB needs one file, 4 + 2.5 = 6.5 GB needs two. With 3 + 1 + 0.5 = 4.5 GB
    // even three fall short, so only the whole category is left.
    const struct {
        const char* name;
        MacStorageAudit::Report report;
        // Kind, bytes and number of files; an empty number means the whole category. A category of
        // one file is offered only in that form, since "top 1" would be the same choice twice.
        std::vector<Option> options;
    } cases[] = {
        {"both categories at half or more", report({{Kind::video, {10 * GB}}, {Kind::images, {5 * GB}}}),
         {{Kind::video, 10 * GB, {}}, {Kind::images, 5 * GB, {}}}},
        {"one byte under half", report({{Kind::video, {10 * GB}}, {Kind::images, {5 * GB - 1}}}),
         {{Kind::video, 10 * GB, {}}}},
        {"the largest file before its category",
         report({{Kind::video, {6 * GB, 2 * GB, 2 * GB}}}), {{Kind::video, 6 * GB, 1}, {Kind::video, 10 * GB, {}}}},
        {"the two largest when one is not enough",
         report({{Kind::archives, {4 * GB, 2'500'000'000, 2 * GB, 1'500'000'000}}}),
         {{Kind::archives, 6'500'000'000, 2}, {Kind::archives, 10 * GB, {}}}},
        {"largest three too small",
         report({{Kind::video, {3 * GB, GB, GB / 2, GB / 2, GB / 2, GB / 2, GB / 2, GB / 2, GB / 2, GB / 2, GB / 2,
                                GB / 2, GB / 2, GB / 2}}}),
         {{Kind::video, 10 * GB, {}}}},
        {"a single file is the whole category", report({{Kind::audio, {GB}}}), {{Kind::audio, GB, {}}}},
        {"equal totals by title", report({{Kind::images, {GB}}, {Kind::audio, {GB}}}),
         {{Kind::audio, GB, {}}, {Kind::images, GB, {}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StorageAdvice::Plan(c.report, false).options, c.options) << c.name;
}

TEST(StorageAdvice, SentencesWithoutOptions)
{
    MacStorageAudit::Report unreadable;
    unreadable.unavailable = true;
    // Two files that take no space: they are counted, but with a total of 0 they lead to the same
    // sentence as a folder without files.
    MacStorageAudit::Report empty = report({{Kind::video, {0, 0}}});
    const struct {
        const char* name;
        MacStorageAudit::Report report;
        // With true, the plan looks at the unchanged files only, so 1 GB of recent video still
        // gives no option.
        bool unchangedOnly;
        QString summary;
    } cases[] = {
        {"unavailable", unreadable, false, QStringLiteral("Check access to this folder in the file manager, then scan again.")},
        {"no allocated bytes", empty, false, QStringLiteral("No files with allocated space were found. Try another local folder.")},
        {"nothing unchanged", report({{Kind::video, {GB}}}), true,
         QStringLiteral("No files with allocated space were found. Try another local folder.")},
    };
    for (const auto& c : cases) {
        ScriptedModel model;
        const StorageAdvice advice = QCoro::waitFor(StorageAdvice::suggest(c.report, c.unchangedOnly, model.model()));
        EXPECT_EQ(advice, (StorageAdvice{c.summary, false})) << c.name;
        // The scripted model is available by default, so zero calls means that it was passed over
        // for lack of options, not for lack of a model.
        EXPECT_EQ(model.asked, 0) << c.name;
    }
}

TEST(StorageAdvice, TheModelOnlyPicksANumber)
{
    // Videos add up to 10 GB and the 6 GB file alone is over half of it, which gives two options;
    // the 7 GB of archives is the third.
    const MacStorageAudit::Report r = report({{Kind::video, {6 * GB, 2 * GB, 2 * GB}}, {Kind::archives, {7 * GB}}});
    const StorageAdvice::Plan plan(r, false);
    ASSERT_EQ(plan.options.size(), 3u);
    // Compared word for word, because the IDs are what the answer refers to. They start at 1, so
    // ID 3 is options[2].
    EXPECT_EQ(plan.prompt(), QStringLiteral("ID 1 | Videos | top 1 | 6000000000 allocated bytes\n"
                                            "ID 2 | Videos | entire category | 10000000000 allocated bytes\n"
                                            "ID 3 | Archives & installers | entire category | 7000000000 allocated bytes\n"
                                            "4 files checked, 3 entries skipped"));
    // The sentence for the first option, which is also the local choice whenever the model gives
    // no usable number.
    const QString first = QStringLiteral("Start with the largest file in Videos (") + MacDisk::size(6 * GB)
        + QStringLiteral(" on disk). Preview the largest clip in the file manager to check if you still need that take.");
    const QString third = QStringLiteral("Start with Archives & installers (") + MacDisk::size(7 * GB)
        + QStringLiteral(" on disk). In the file manager, check for installers you’ve used or archives you’ve already unpacked.");

    // Only 1 to 3 are valid here. Answers of 0, -2 and 4 fall back to the first option and report
    // that no model was used, although one was asked; the last column keeps these cases apart from
    // "no model here".
    const struct {
        const char* name;
        bool available;
        std::optional<long long> answer;
        StorageAdvice advice;
        int asked;
    } cases[] = {
        {"a valid number", true, 3, {third, true}, 1},
        {"zero", true, 0, {first, false}, 1},
        {"negative", true, -2, {first, false}, 1},
        {"past the end", true, 4, {first, false}, 1},
        {"the request failed", true, std::nullopt, {first, false}, 1},
        {"no model here", false, 3, {first, false}, 0},
    };
    for (const auto& c : cases) {
        ScriptedModel model;
        model.available = c.available;
        model.answer = c.answer;
        EXPECT_EQ(QCoro::waitFor(StorageAdvice::suggest(r, false, model.model())), c.advice) << c.name;
        EXPECT_EQ(model.asked, c.asked) << c.name;
        // Prompt and instructions are recorded only by a call, so there is nothing to compare when
        // the model was not asked.
        if (c.asked) {
            EXPECT_EQ(model.prompt, plan.prompt());
            EXPECT_EQ(model.instructions, StorageAdvice::kInstructions);
        }
    }
    // This system has no on-device model: the local choice, and one option
    // alone is never put to a model.
    EXPECT_EQ(QCoro::waitFor(StorageAdvice::suggest(r, false, StorageAdvice::unavailableModel())),
              (StorageAdvice{first, false}));
    // The answer 1 would be valid, so only the missing call can explain that no model was used.
    ScriptedModel single;
    single.answer = 1;
    EXPECT_FALSE(QCoro::waitFor(StorageAdvice::suggest(report({{Kind::audio, {GB}}}), false, single.model())).usedModel);
    EXPECT_EQ(single.asked, 0);
}

TEST(StorageAdvice, TwoLargestFilesSentence)
{
    // The number of files changes the wording: 1 gives "the largest file", 2 gives "the 2 largest
    // files", and an empty number names the category alone. The hint after it depends on the kind.
    const Option option{Kind::archives, 6'500'000'000, 2};
    EXPECT_EQ(option.summary(), QStringLiteral("Start with the 2 largest files in Archives & installers (")
                                    + MacDisk::size(6'500'000'000)
                                    + QStringLiteral(" on disk). In the file manager, check for installers you’ve used or "
                                                     "archives you’ve already unpacked."));
}
