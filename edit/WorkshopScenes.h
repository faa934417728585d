#pragma once

#include "edit/EditPlan.h"

#include <QLocale>
#include <QString>

#include <optional>

// The scene list's edits of a plan, without any view: what the fields and
// buttons of each scene row do. Indices outside the list change nothing.
namespace molvik::scenes {

// The plan rules' scene count; splitting stops there.
inline constexpr int kMostScenes = 8;
// A shorter scene is not offered for splitting.
inline constexpr double kShortestSplit = 2;
// A playhead this far inside a scene is where it splits; else the middle.
inline constexpr double kSplitMargin = 1;

enum class SceneTime { start, end };

// The first n user-perceived characters of text.
QString limited(const QString& text, qsizetype characters);

void setTitle(EditPlan& plan, const QString& text);
void setOutro(EditPlan& plan, const QString& text);

// 0 outside the list.
double time(const EditPlan& plan, int index, SceneTime which);
// Clamped into 0 … duration; a value that is not finite or an index outside
// the list is ignored. Start and end are not compared.
void setTime(EditPlan& plan, int index, SceneTime which, double value, double duration);

// Empty outside the list.
QString label(const EditPlan& plan, int index);
void setLabel(EditPlan& plan, int index, const QString& text);

bool canSplit(const EditPlan& plan, int index);
bool canCut(const EditPlan& plan);

// Where a scene splits for a playhead in seconds.
double splitPoint(const EditSegment& scene, double playhead);
// The scene ends at the split point and a new unlabelled one follows to the
// old end.
EditPlan split(const EditPlan& plan, int index, double playhead);
// The other scenes keep their times, gap and all.
EditPlan cut(const EditPlan& plan, int index);
// One scene over the whole source; title and ending stay.
EditPlan restored(const EditPlan& plan, double duration);
EditPlan withScenes(const EditPlan& plan, std::vector<EditSegment> scenes);

// "3/8".
QString countText(const EditPlan& plan);
// "73.40 s original".
QString originalText(double duration);
// "Chapter 1 label (optional)" for the first scene.
QString labelPlaceholder(int index);

// A time field's text: 0 to 2 fraction digits in the locale's own digits.
QString timeText(double seconds, const QLocale& locale);
// None when the locale does not read the text as a number.
std::optional<double> parseTime(const QString& text, const QLocale& locale);

} // namespace molvik::scenes
