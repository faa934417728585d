#pragma once

#include "edit/EditPlan.h"
#include "edit/MediaTime.h"

#include <vector>

namespace molvik {

// The plan laid out in the finished video's time: title card, the scenes
// back to back, end card. Pure; the plan is not validated here.
class EditTimeline {
public:
    EditTimeline(EditPlan plan, EditStyle style);

    EditStyle style() const { return style_; }
    const EditPlan& plan() const { return plan_; }
    // Exact seconds of the card formulas; 0 when there is no card.
    double intro() const { return intro_; }
    double ending() const { return ending_; }
    const std::vector<MediaTimeRange>& scenes() const { return scenes_; }
    MediaTime length() const { return length_; }

    static double introLength(const QString& title, EditStyle style);
    static double endingLength(const QString& outro, EditStyle style);

private:
    EditStyle style_;
    EditPlan plan_;
    double intro_ = 0;
    double ending_ = 0;
    std::vector<MediaTimeRange> scenes_;
    MediaTime length_;
};

} // namespace molvik
