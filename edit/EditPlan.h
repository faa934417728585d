#pragma once

#include "platform/Json.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace molvik {

// The error of the edit engine: one complete sentence for the user.
class EditIssue : public std::exception {
public:
    explicit EditIssue(QString sentence) : errorDescription(std::move(sentence)), what_(errorDescription->toStdString()) {}
    const char* what() const noexcept override { return what_.c_str(); }

    std::optional<QString> errorDescription;

private:
    std::string what_;
};

// An operation of the edit engine that was cancelled; never shown.
class EditCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

enum class EditStyle { tour, launch, lesson };
inline constexpr std::array<EditStyle, 3> kAllEditStyles{EditStyle::tour, EditStyle::launch, EditStyle::lesson};
QString rawValue(EditStyle style);
std::optional<EditStyle> editStyleFromRaw(const QString& raw);
// Used when the user gives no title.
QString defaultTitle(EditStyle style);

enum class PresenterLayout { beside, cutaway, montage };
inline constexpr std::array<PresenterLayout, 3> kAllPresenterLayouts{PresenterLayout::beside, PresenterLayout::cutaway,
                                                                     PresenterLayout::montage};
QString rawValue(PresenterLayout layout);
std::optional<PresenterLayout> presenterLayoutFromRaw(const QString& raw);

// One scene, in seconds of the source recording.
struct EditSegment {
    double start = 0;
    double end = 0;
    QString label;

    bool operator==(const EditSegment&) const = default;

    QJsonObject toJson() const;
    // Throws json::DecodeError.
    static EditSegment fromJson(const QJsonObject& object);
};

struct EditPlan {
    QString title;
    QString outro;
    std::vector<EditSegment> segments;

    bool operator==(const EditPlan&) const = default;

    static constexpr qsizetype kTitleLimit = 54;
    static constexpr qsizetype kOutroLimit = 48;
    static constexpr qsizetype kLabelLimit = 42;
    static constexpr double kShortest = 1;
    static constexpr double kLongest = 7200;

    // One scene over the whole source; not validated.
    static EditPlan draft(const QString& title, double duration, EditStyle style);
    // Throws an EditIssue naming the first rule the plan breaks.
    void validate(double duration) const;

    QJsonObject toJson() const;
    // The JSON document with its keys in field order (title, outro, segments;
    // start, end, label), which a QJsonObject cannot keep.
    QByteArray toJsonBytes() const;
    // Throws json::DecodeError.
    static EditPlan fromJson(const QJsonObject& object);
};

} // namespace molvik

namespace molvik::json {
template <> EditStyle decode<EditStyle>(const QJsonValue& value);
template <> PresenterLayout decode<PresenterLayout>(const QJsonValue& value);
} // namespace molvik::json
