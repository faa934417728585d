/*
 * Names, checks and converts edit plans: a title, an ending text and a list of scenes cut from a
 * video. draft() makes a plan of one scene, and validate() throws an EditIssue worded for the user
 * at the first broken rule. Neither draft() nor fromJson() calls validate(), so limits and scene
 * order hold only after it has run with the video's duration. Style and layout names go out
 * through rawValue() and come back through the lookups that decode() uses.
 */
#include "edit/EditPlan.h"

#include "platform/Json.h"
#include "voice/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace molvik {

// JSON is decoded by these spellings, so changing one makes data with the old spelling fail to
// decode.
QString rawValue(EditStyle style)
{
    switch (style) {
    case EditStyle::tour:
        return QStringLiteral("tour");
    case EditStyle::launch:
        return QStringLiteral("launch");
    case EditStyle::lesson:
        return QStringLiteral("lesson");
    }
    return {};
}

std::optional<EditStyle> editStyleFromRaw(const QString& raw)
{
    // Searching through rawValue() keeps a single list of spellings. A new style must be in
    // kAllEditStyles as well to be found, and case counts: "Tour" matches nothing.
    for (auto style : kAllEditStyles)
        if (rawValue(style) == raw)
            return style;
    return std::nullopt;
}

QString defaultTitle(EditStyle style)
{
    switch (style) {
    case EditStyle::tour:
        return QStringLiteral("Product tour");
    case EditStyle::launch:
        return QStringLiteral("Launch reel");
    case EditStyle::lesson:
        return QStringLiteral("Walkthrough");
    }
    return {};
}

QString rawValue(PresenterLayout layout)
{
    switch (layout) {
    case PresenterLayout::beside:
        return QStringLiteral("beside");
    case PresenterLayout::cutaway:
        return QStringLiteral("cutaway");
    case PresenterLayout::montage:
        return QStringLiteral("montage");
    }
    return {};
}

std::optional<PresenterLayout> presenterLayoutFromRaw(const QString& raw)
{
    for (auto layout : kAllPresenterLayouts)
        if (rawValue(layout) == raw)
            return layout;
    return std::nullopt;
}

QJsonObject EditSegment::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("start"), start);
    object.insert(QStringLiteral("end"), end);
    object.insert(QStringLiteral("label"), label);
    return object;
}

EditSegment EditSegment::fromJson(const QJsonObject& object)
{
    return EditSegment{json::require<double>(object, QStringLiteral("start")),
                       json::require<double>(object, QStringLiteral("end")),
                       json::require<QString>(object, QStringLiteral("label"))};
}

EditPlan EditPlan::draft(const QString& title, double duration, EditStyle style)
{
    EditPlan plan;
    const QString trimmed = text::trimmed(title);
    if (trimmed.isEmpty()) {
        plan.title = defaultTitle(style);
    } else {
        // The limit counts graphemes, what a reader sees as one character, so the cut never splits
        // an emoji or an accented letter.
        const auto characters = text::graphemes(trimmed);
        if (characters.size() <= kTitleLimit) {
            plan.title = trimmed;
        } else {
            const QStringView last = characters[kTitleLimit - 1];
            // The views point into trimmed, so the end of the last kept one minus the string's
            // start is the length in UTF-16 units. With a limit of 54, 53 plain letters and a
            // two-unit emoji keep 55 units. Changing trimmed before this line would break the
            // subtraction.
            plan.title = trimmed.left(last.data() + last.size() - trimmed.constData());
        }
    }
    // The whole video as one scene without a label.
    plan.segments.push_back(EditSegment{0, duration, {}});
    return plan;
}

void EditPlan::validate(double duration) const
{
    // The finite check is needed because NaN compares false with both bounds and would pass them.
    if (!std::isfinite(duration) || duration < kShortest || duration > kLongest)
        throw EditIssue(QStringLiteral("Choose a video between one second and two hours long."));
    if (segments.empty() || segments.size() > 8)
        throw EditIssue(QStringLiteral("Use one to eight scenes."));
    if (text::graphemeCount(title) > kTitleLimit || text::graphemeCount(outro) > kOutroLimit)
        throw EditIssue(QStringLiteral("Use up to 54 characters for the title and 48 for the ending."));
    double previousEnd = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& scene = segments[i];
        // Scenes may touch but not overlap: 0 to 2 and 2 to 5 pass, while 0 to 2 and 1.9 to 5 fail
        // at scene 2. previousEnd begins at 0, which also refuses a negative start. The small
        // margins absorb rounding, so in a 10 s video an end of 10.00005 or a length of 0.99995
        // still passes.
        const bool timesHold = std::isfinite(scene.start) && std::isfinite(scene.end) && scene.start >= previousEnd
                               && scene.end <= duration + 0.0001 && scene.end - scene.start >= 0.9999;
        if (!timesHold)
            throw EditIssue(QStringLiteral("Check scene %1. Keep scenes in order, within the video and at least one "
                                           "second long.")
                                .arg(i + 1));
        if (text::graphemeCount(scene.label) > kLabelLimit)
            throw EditIssue(QStringLiteral("Use up to 42 characters per chapter."));
        previousEnd = scene.end;
    }
}

QJsonObject EditPlan::toJson() const
{
    QJsonArray scenes;
    for (const auto& scene : segments)
        scenes.append(scene.toJson());
    QJsonObject object;
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("outro"), outro);
    object.insert(QStringLiteral("segments"), scenes);
    return object;
}

namespace {

// One value as the JSON writer spells it.
QByteArray jsonScalar(const QJsonValue& value)
{
    // QJsonDocument writes only arrays and objects, so the value goes into an array and the
    // brackets are cut off: [2.5] becomes 2.5. Escaping and number format stay those of Qt's
    // writer.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray EditPlan::toJsonBytes() const
{
    // Joined by hand to fix the key order, because QJsonObject sorts its keys and would put outro
    // before title. A new field has to be added here as well as in toJson() and fromJson().
    QByteArray out = "{\"title\":" + jsonScalar(title) + ",\"outro\":" + jsonScalar(outro) + ",\"segments\":[";
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& scene = segments[i];
        if (i > 0)
            out += ',';
        out += "{\"start\":" + jsonScalar(scene.start) + ",\"end\":" + jsonScalar(scene.end)
               + ",\"label\":" + jsonScalar(scene.label) + '}';
    }
    out += "]}";
    return out;
}

EditPlan EditPlan::fromJson(const QJsonObject& object)
{
    EditPlan plan;
    plan.title = json::require<QString>(object, QStringLiteral("title"));
    plan.outro = json::require<QString>(object, QStringLiteral("outro"));
    const auto scenes = json::require<QJsonArray>(object, QStringLiteral("segments"));
    for (qsizetype i = 0; i < scenes.size(); ++i) {
        try {
            plan.segments.push_back(EditSegment::fromJson(json::decode<QJsonObject>(scenes[i])));
        } catch (const json::DecodeError& e) {
            // Adds the scene's place to the error, as the inner message knows only the field. The
            // index counts from 0, whereas validate() numbers scenes from 1.
            throw json::DecodeError(QStringLiteral("\"segments\"[%1]: %2").arg(i).arg(QString::fromStdString(e.what())));
        }
    }
    return plan;
}

} // namespace molvik

namespace molvik::json {

template <> EditStyle decode<EditStyle>(const QJsonValue& value)
{
    const auto raw = decode<QString>(value);
    if (auto style = editStyleFromRaw(raw))
        return *style;
    throw DecodeError(QStringLiteral("not an edit style: \"%1\"").arg(raw));
}

// The two enums share no names, so a style's name is refused here.
template <> PresenterLayout decode<PresenterLayout>(const QJsonValue& value)
{
    const auto raw = decode<QString>(value);
    if (auto layout = presenterLayoutFromRaw(raw))
        return *layout;
    throw DecodeError(QStringLiteral("not a presenter layout: \"%1\"").arg(raw));
}

} // namespace molvik::json
