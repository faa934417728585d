#pragma once

#include "edit/EditPlan.h"
#include "platform/Cancel.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace molvik {

// Proposes scenes of a local recording from how much small, evenly spaced
// pictures differ from the one before: no model, no network.
namespace SceneFinder {

inline const QString kBadInput = QStringLiteral("Choose a local recording between one second and two hours long.");
inline const QString kNoBitmap = QStringLiteral("Couldn’t inspect the video.");

inline constexpr int kMaxSamples = 160;
inline constexpr int kWidth = 48;
inline constexpr int kHeight = 32;
inline constexpr double kSpacing = 1.15;
inline constexpr size_t kMaxCuts = 9;

// How much the picture changed at a time: the mean absolute difference per
// colour byte from the sample before, 0 to 255.
struct Change {
    double time = 0;
    double amount = 0;
};

// The samples of a duration: how many, and the step between them.
struct Sampling {
    int count = 0;
    double step = 0;
    double tolerance = 0;
};
Sampling sampling(double duration);

// The cut points, ascending, 0 and the duration included: the strongest
// changes well above the typical one, kept apart by kSpacing.
std::vector<double> cutPoints(std::vector<Change> changes, double duration);
// One scene between each pair of neighbouring cut points, no labels.
std::vector<EditSegment> scenes(const std::vector<double>& cuts);

// The scenes of a recording (blocking). Throws EditIssue, the file's
// MediaError as it is, or EditCancelled once cancelled() says so (asked
// before each picture).
std::vector<EditSegment> cutsNow(const QUrl& url, double duration, const std::function<bool()>& cancelled);
// The same off the main thread, cancelled through the token.
QCoro::Task<std::vector<EditSegment>> cuts(QUrl url, double duration, CancelToken token);

} // namespace SceneFinder
} // namespace molvik
