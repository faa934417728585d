// The on-device model's answer: whatever decodes either becomes a plan that
// passes its own checks, with texts that clean to themselves, or is refused
// with one sentence.
#include "edit/OnDevicePlanner.h"
#include "fuzz/Fuzz.h"
#include "platform/Json.h"

using namespace molvik;
namespace L = LocalVideoEditor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the scene count and highlights.
    const size_t scenes = 1 + data[0] % 8;
    const bool highlights = data[0] & 0x80;
    L::Suggestion suggestion;
    try {
        suggestion = L::Suggestion::fromJson(json::parseObject(fuzz::bytes(data + 1, size - 1)));
    } catch (const json::DecodeError&) {
        return 0;
    }
    for (const QString& text : {suggestion.title, suggestion.ending}) {
        const std::optional<QString> once = L::clean(text, 42);
        if (once)
            FUZZ_CHECK(L::clean(*once, 42) == once);
    }
    std::vector<EditSegment> cuts;
    for (size_t i = 0; i < scenes; ++i)
        cuts.push_back(EditSegment{double(i) * 10, double(i + 1) * 10, {}});
    const std::vector<L::Chapter> chapters(suggestion.chapters.begin(), suggestion.chapters.end());
    try {
        const EditPlan plan =
            L::makePlan(cuts, double(scenes) * 10, suggestion.title, suggestion.ending, chapters, highlights);
        plan.validate(double(scenes) * 10);
        for (const EditSegment& s : plan.segments)
            FUZZ_CHECK(L::clean(s.label, EditPlan::kLabelLimit) == s.label);
        FUZZ_CHECK(L::clean(plan.title, EditPlan::kTitleLimit) == plan.title);
    } catch (const EditIssue& issue) {
        FUZZ_CHECK(issue.errorDescription && !issue.errorDescription->isEmpty());
    }
    return 0;
}
