/*
 * Reads and edits the scenes and texts of an EditPlan, and turns its numbers into field text and
 * back. The setters change the plan in place, while split, cut, restored and withScenes return an
 * edited copy and leave their argument as it was. An index passes inside() before it reaches the
 * segments.
 */
#include "edit/WorkshopScenes.h"

#include "voice/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace molvik::scenes {

namespace {

bool inside(const EditPlan& plan, int index)
{
    return index >= 0 && size_t(index) < plan.segments.size();
}

} // namespace

QString limited(const QString& text, qsizetype characters)
{
    // Counted in graphemes, so an emoji built from several code points is kept or dropped whole.
    const QList<QStringView> pieces = text::graphemes(text);
    if (pieces.size() <= characters)
        return text;
    QString out;
    for (qsizetype i = 0; i < characters; ++i)
        out += pieces[i];
    return out;
}

void setTitle(EditPlan& plan, const QString& text)
{
    plan.title = limited(text, EditPlan::kTitleLimit);
}

void setOutro(EditPlan& plan, const QString& text)
{
    plan.outro = limited(text, EditPlan::kOutroLimit);
}

double time(const EditPlan& plan, int index, SceneTime which)
{
    if (!inside(plan, index))
        return 0;
    const EditSegment& scene = plan.segments[size_t(index)];
    return which == SceneTime::start ? scene.start : scene.end;
}

void setTime(EditPlan& plan, int index, SceneTime which, double value, double duration)
{
    // NaN has to stop here: the min and max below would pass it through into the plan.
    if (!inside(plan, index) || !std::isfinite(value))
        return;
    // Not std::clamp: a duration below 0 must not make the bounds cross.
    const double stored = std::min(std::max(value, 0.0), std::max(duration, 0.0));
    EditSegment& scene = plan.segments[size_t(index)];
    (which == SceneTime::start ? scene.start : scene.end) = stored;
}

QString label(const EditPlan& plan, int index)
{
    return inside(plan, index) ? plan.segments[size_t(index)].label : QString();
}

void setLabel(EditPlan& plan, int index, const QString& text)
{
    if (inside(plan, index))
        plan.segments[size_t(index)].label = limited(text, EditPlan::kLabelLimit);
}

bool canSplit(const EditPlan& plan, int index)
{
    if (!inside(plan, index) || plan.segments.size() >= size_t(kMostScenes))
        return false;
    const EditSegment& scene = plan.segments[size_t(index)];
    return scene.end - scene.start >= kShortestSplit;
}

bool canCut(const EditPlan& plan)
{
    // The last scene has to stay. cut() does not test this itself, so a caller asks here first.
    return plan.segments.size() > 1;
}

double splitPoint(const EditSegment& scene, double playhead)
{
    // For a scene from 10 to 20, a playhead at 11 splits there, while 10.5 or 30 gives the middle,
    // 15. A scene of exactly 2 seconds can split at its middle only.
    if (scene.start + kSplitMargin <= playhead && playhead <= scene.end - kSplitMargin)
        return playhead;
    return (scene.start + scene.end) / 2;
}

EditPlan split(const EditPlan& plan, int index, double playhead)
{
    if (!inside(plan, index))
        return plan;
    EditPlan out = plan;
    EditSegment& scene = out.segments[size_t(index)];
    // The old end is read before the scene is shortened, and nothing uses the reference after
    // insert, which may move the segments. 10 to 20 split at 14 becomes 10 to 14 and 14 to 20.
    const double end = scene.end;
    const double at = splitPoint(scene, playhead);
    scene.end = at;
    out.segments.insert(out.segments.begin() + index + 1, EditSegment{at, end, QString()});
    return out;
}

EditPlan cut(const EditPlan& plan, int index)
{
    if (!inside(plan, index))
        return plan;
    EditPlan out = plan;
    out.segments.erase(out.segments.begin() + index);
    return out;
}

EditPlan restored(const EditPlan& plan, double duration)
{
    return withScenes(plan, {EditSegment{0, duration, QString()}});
}

EditPlan withScenes(const EditPlan& plan, std::vector<EditSegment> scenes)
{
    EditPlan out = plan;
    out.segments = std::move(scenes);
    return out;
}

QString countText(const EditPlan& plan)
{
    return QString::number(plan.segments.size()) + QLatin1Char('/') + QString::number(kMostScenes);
}

QString originalText(double duration)
{
    return QString::asprintf("%.2f s original", duration);
}

QString labelPlaceholder(int index)
{
    return QStringLiteral("Chapter %1 label (optional)").arg(index + 1);
}

QString timeText(double seconds, const QLocale& locale)
{
    // 73.456 becomes 73.46. -0.004 rounds to negative zero, which compares equal to 0 and is
    // replaced by plain 0.
    double rounded = std::round(seconds * 100) / 100;
    if (rounded == 0)
        rounded = 0; // no "-0"
    // The shortest form of a value already rounded to hundredths has at most
    // two fraction digits and no trailing zeros.
    return locale.toString(rounded, 'f', QLocale::FloatingPointShortest);
}

std::optional<double> parseTime(const QString& text, const QLocale& locale)
{
    bool ok = false;
    // Spaces around the number are dropped first. The range is not checked here; setTime clamps.
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace molvik::scenes
