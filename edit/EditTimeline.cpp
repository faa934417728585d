/*
 * Lays a plan out in output time: the title card's length, then the scenes one after another, then
 * the end card's. A card's length grows with its text past a threshold and is zero for blank text.
 */
#include "edit/EditTimeline.h"

#include "voice/UnicodeText.h"

#include <algorithm>

namespace molvik {

namespace {

struct CardBases {
    double title;
    double ending;
};

CardBases basesOf(EditStyle style)
{
    return style == EditStyle::launch ? CardBases{1.4, 1.35} : CardBases{2.0, 1.85};
}

} // namespace

// The count is of the stored text; trimming only decides whether a card exists.
double EditTimeline::introLength(const QString& title, EditStyle style)
{
    if (text::trimmed(title).isEmpty())
        return 0;
    const double n = double(text::graphemeCount(title));
    // A 30-character launch title lasts 1.4 + 14 × 0.044 = 2.016 s; the added time stops at 1.6 s.
    return basesOf(style).title + std::min(std::max(n - 16, 0.0) * 0.044, 1.6);
}

double EditTimeline::endingLength(const QString& outro, EditStyle style)
{
    if (text::trimmed(outro).isEmpty())
        return 0;
    const double n = double(text::graphemeCount(outro));
    return basesOf(style).ending + std::max(n - 20, 0.0) * 0.04;
}

EditTimeline::EditTimeline(EditPlan plan, EditStyle style)
    : style_(style)
    , plan_(std::move(plan))
    , intro_(introLength(plan_.title, style))
    , ending_(endingLength(plan_.outro, style))
{
    // Scenes and end share one MediaTime cursor, so each scene starts exactly where the previous
    // one ends.
    MediaTime cursor = MediaTime::fromSeconds(intro_);
    scenes_.reserve(plan_.segments.size());
    for (const auto& segment : plan_.segments) {
        const MediaTime duration = MediaTime::fromSeconds(segment.end) - MediaTime::fromSeconds(segment.start);
        scenes_.push_back(MediaTimeRange{cursor, duration});
        cursor += duration;
    }
    length_ = cursor + MediaTime::fromSeconds(ending_);
}

} // namespace molvik
