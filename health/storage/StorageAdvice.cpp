/*
 * Turns a folder audit into a ranked list of cleanup options and words one of them as a sentence.
 * Plan's constructor fills the options, starting with the kind that uses the most space. prompt()
 * numbers that list for a model, and advice() maps a number back to its option. suggest() joins
 * the two: it asks the model when there is a choice to make, and a missing, cancelled or
 * out-of-range answer ends in the first option. With no options at all, advice() returns one of
 * two fixed sentences.
 */
#include "health/storage/StorageAdvice.h"

#include "health/MacDisk.h"

#include <QStringList>

#include <algorithm>

namespace molvik {

using Kind = MacStorageAudit::Kind;

const QString StorageAdvice::kInstructions = QStringLiteral(
    "Choose one useful first file manager review. Balance meaningful disk use against effort.\n"
    "Prefer a few large items or archives and installers over many personal files of similar size.\n"
    "Category totals include their largest files. Sizes are allocations, not space savings.\n"
    "Select only an ID from the list.");

namespace {

QString hint(Kind kind)
{
    switch (kind) {
    case Kind::video: return QStringLiteral("Preview the largest clip in the file manager to check if you still need that take.");
    case Kind::audio: return QStringLiteral("Use a preview in the file manager to listen for takes you still need.");
    case Kind::images: return QStringLiteral("Check dimensions in the file manager before choosing which images to keep.");
    case Kind::documents: return QStringLiteral("Check the version and last modified date in the file manager.");
    case Kind::archives:
        return QStringLiteral("In the file manager, check for installers you’ve used or archives you’ve already unpacked.");
    case Kind::other: break;
    }
    return QStringLiteral("Use Properties in the file manager to check the file type and the app that opens it.");
}

} // namespace

QString StorageAdvice::Plan::Option::summary() const
{
    const QString title = MacStorageAudit::title(kind);
    QString text = QStringLiteral("Start with ");
    // With topCount 2 the text reads "the 2 largest files in" plus the title, with 1 the number is
    // dropped, and without a count the title stands alone for the whole kind.
    if (!topCount)
        text += title;
    else if (*topCount == 1)
        text += QStringLiteral("the largest file in ") + title;
    else
        text += QStringLiteral("the %1 largest files in ").arg(*topCount) + title;
    return text + QStringLiteral(" (") + MacDisk::size(bytes) + QStringLiteral(" on disk). ") + hint(kind);
}

StorageAdvice::Plan::Plan(const MacStorageAudit::Report& report, bool unchangedOnly)
{
    const MacStorageAudit::Files& files = unchangedOnly ? report.unchanged : report.all;
    scanned = files.scanned;
    skipped = report.skipped;
    unavailable = report.unavailable;
    // Leaving options empty here is what lets advice() reach its sentence about folder access.
    if (unavailable)
        return;
    std::vector<std::pair<Kind, std::int64_t>> kinds;
    for (const auto& [kind, bytes] : files.bytesByKind)
        if (bytes > 0)
            kinds.emplace_back(kind, bytes);
    // Equal sizes are ordered by title, so the result doesn't depend on the order of bytesByKind.
    // This order sets both the numbers in prompt() and the local choice.
    std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return MacStorageAudit::title(a.first) < MacStorageAudit::title(b.first);
    });
    if (kinds.empty())
        return;
    // Half of the largest kind, rounded down. With kinds of 100, 60 and 40 bytes the threshold is
    // 50, so the third gets no option.
    const std::int64_t threshold = kinds.front().second / 2;
    for (const auto& [kind, category] : kinds) {
        if (category < threshold)
            continue;
        const std::int64_t half = category / 2;
        const std::vector<MacStorageAudit::Item>& largest = files.largest(kind);
        std::int64_t sum = 0;
        // Looks for the smallest group of one to three files that holds more than half of the
        // kind. With files of 30, 25 and 20 in a kind of 100, 30 is too little but 55 passes,
        // giving a top 2 option. A group that makes up the whole kind is left to the option below.
        for (int n = 1; n <= 3 && std::size_t(n) <= largest.size(); ++n) {
            sum += largest[std::size_t(n - 1)].bytes;
            if (half < sum && sum < category) {
                options.push_back({kind, sum, n});
                break;
            }
        }
        options.push_back({kind, category, std::nullopt});
    }
}

QString StorageAdvice::Plan::prompt() const
{
    QStringList lines;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const Option& option = options[i];
        // Numbers start at 1, and advice() subtracts 1 again, so both must keep the order of
        // options.
        lines << QStringLiteral("ID %1 | %2 | %3 | %4 allocated bytes")
                     .arg(i + 1)
                     .arg(MacStorageAudit::title(option.kind),
                          option.topCount ? QStringLiteral("top %1").arg(*option.topCount)
                                          : QStringLiteral("entire category"))
                     .arg(option.bytes);
    }
    lines << QStringLiteral("%1 files checked, %2 entries skipped").arg(scanned).arg(skipped);
    return lines.join(QLatin1Char('\n'));
}

StorageAdvice StorageAdvice::Plan::advice(std::optional<long long> selection) const
{
    // The range is tested before the index is used, since the number comes from a model. Zero, a
    // negative or a too large number falls through to the first option, with usedModel false.
    if (selection && *selection >= 1 && std::size_t(*selection) <= options.size())
        return {options[std::size_t(*selection - 1)].summary(), true};
    if (!options.empty())
        return {options.front().summary(), false};
    if (unavailable)
        return {QStringLiteral("Check access to this folder in the file manager, then scan again."), false};
    return {QStringLiteral("No files with allocated space were found. Try another local folder."), false};
}

StorageAdvice::Model StorageAdvice::unavailableModel()
{
    return {[] { return false; }, {}};
}

QCoro::Task<StorageAdvice> StorageAdvice::suggest(MacStorageAudit::Report report, bool unchangedOnly, Model model,
                                                  CancelToken token)
{
    const Plan plan(report, unchangedOnly);
    // With fewer than two options there is nothing to choose. Both functions are tested for being
    // set before available() is called, because calling an empty std::function throws.
    if (plan.options.size() < 2 || token.cancelled() || !model.available || !model.choose || !model.available())
        co_return plan.advice(std::nullopt);
    QCoro::Task<std::optional<long long>> request = model.choose(kInstructions, plan.prompt(), token);
    const std::optional<long long> chosen = co_await std::move(request);
    if (token.cancelled() || !chosen)
        co_return plan.advice(std::nullopt);
    co_return plan.advice(chosen);
}

} // namespace molvik
