// An edit plan as the hosted planner answers it: whatever decodes writes
// back to the same plan, and validation answers with one of its sentences.
#include "edit/EditPlan.h"
#include "fuzz/Fuzz.h"
#include "platform/Json.h"

#include <cmath>

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EditPlan plan;
    try {
        plan = EditPlan::fromJson(json::parseObject(fuzz::bytes(data, size)));
    } catch (const json::DecodeError&) {
        return 0;
    }
    try {
        plan.validate(60);
    } catch (const EditIssue& issue) {
        FUZZ_CHECK(issue.errorDescription && !issue.errorDescription->isEmpty());
    }
    bool finite = true;
    for (const auto& scene : plan.segments)
        finite = finite && std::isfinite(scene.start) && std::isfinite(scene.end);
    if (finite)
        FUZZ_CHECK(EditPlan::fromJson(json::parseObject(plan.toJsonBytes())) == plan);
    return 0;
}
