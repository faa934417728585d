#pragma once

#include "edit/EditPlan.h"
#include "platform/Cancel.h"
#include "platform/LanguageModel.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// Proposes an edit plan for one recording on this computer alone: candidate
// scenes, one exact still per scene with the text read from it, and the
// on-device model's title, chapter labels and importances turned into a
// checked plan. Nothing leaves the device; nothing is kept between calls.
namespace LocalVideoEditor {

inline const QString kBadSource = QStringLiteral("Choose a local video between one second and two hours long.");
inline const QString kUnavailable = QStringLiteral("On-device editing is unavailable.");
inline const QString kNotEnabled = QStringLiteral("Turn on On-device AI in Settings to use local AI.");
inline const QString kNotReady = QStringLiteral("On-device AI is getting ready. Try again in a few minutes.");
inline const QString kNotEligible =
    QStringLiteral("On-device AI is unavailable on this device. You can still use Find scenes.");
inline const QString kNoVideo = QStringLiteral("This file has no video track.");
inline const QString kNoBitmap = QStringLiteral("Couldn’t prepare a preview frame.");
inline const QString kNoImage = QStringLiteral("Couldn’t read a preview frame.");
inline const QString kTooMuchText =
    QStringLiteral("This recording contains too much text. Shorten your instructions or turn off Use narration.");
inline const QString kMismatch =
    QStringLiteral("The proposed chapters didn’t match the recording. Try a simpler instruction.");
inline const QString kFailed = QStringLiteral(
    "On-device AI couldn’t suggest this edit. Try a shorter brief or use Find scenes. Your draft is unchanged.");

inline constexpr double kLongestScene = 36;
inline constexpr size_t kMostScenes = 8;
inline constexpr int kReadSide = 1640;
inline constexpr int kModelSide = 640;
inline constexpr qsizetype kScreenTextLimit = 250;
inline constexpr qsizetype kBriefLimit = 500;
inline constexpr int kMargin = 1600;
inline constexpr int kDefaultContext = 4096;
inline constexpr int kMaxResponse = 900;

// The model's whole answer and one chapter as it writes it.
struct SceneCopy {
    qint64 number = 0;
    QString label;
    qint64 importance = 0;
    bool operator==(const SceneCopy&) const = default;
};
struct Suggestion {
    QString title;
    std::vector<SceneCopy> chapters;
    QString ending;
    bool operator==(const Suggestion&) const = default;

    // What the model is told of the two records, field by field.
    static GenerationSchema schema();
    // Throws json::DecodeError.
    static Suggestion fromJson(const QJsonObject& object);
};
// A chapter as the plan is made from it.
using Chapter = SceneCopy;

// One still per candidate scene, as the model sees it.
struct Frame {
    QImage image;
    QString text;
    QString narration;
};

// Excerpts of what is said in each scene, one text per scene, from the
// local files at these paths.
using Narrator = std::function<QCoro::Task<std::vector<QString>>(QString source, std::optional<QString> presenter,
                                                                 std::vector<EditSegment> scenes, CancelToken)>;

// None when on-device editing can run now, else the sentence to show.
std::optional<QString> unavailableReason(const LanguageModel& model);

// Long scenes split in half, the longest (the first of equals) first, until
// none is longer than 36 s or there are 8.
std::vector<EditSegment> candidates(std::vector<EditSegment> scenes);

// The still for the model: at most 640 px on its longer side, never
// enlarged, 32-bit RGB without alpha. Throws EditIssue.
QImage modelImage(const QImage& frame);

// One frame per scene: the exact picture at its middle (times of the first
// video track), its text read at up to 1640 px, and the scene's narration.
// Throws EditIssue, the file's MediaError, or EditCancelled once cancelled()
// says so (asked before each picture). Blocking.
std::vector<Frame> sampleNow(const QUrl& source, const std::vector<EditSegment>& scenes,
                             const std::vector<QString>& narration, const std::function<bool()>& cancelled);

// The session's instructions and the prompt's parts for these frames.
QString instructions();
Prompt prompt(const std::vector<Frame>& frames, EditStyle style, const QString& title, const QString& brief);
GenerationOptions options();

// The model's suggestion, once the prompt is known to fit its window.
// Throws EditIssue (too much text), EditCancelled and the model's errors.
QCoro::Task<Suggestion> analyze(LanguageModel& model, std::vector<Frame> frames, EditStyle style, QString title,
                                QString brief, CancelToken cancel);

// Model text made safe for a plan: white space collapsed, no links, e-mail
// addresses, angle brackets, controls or direction overrides, the first
// letter capitalised, cut at a space to limit characters. None when the
// text is empty or refused.
std::optional<QString> clean(const QString& text, qsizetype limit);

// The plan from the candidate scenes and the model's chapters: every scene
// named once, the kept chapters' scenes in order (with highlights, the most
// important two thirds). Throws EditIssue.
EditPlan makePlan(const std::vector<EditSegment>& scenes, double duration, const QString& title,
                  const QString& ending, const std::vector<Chapter>& chapters, bool highlights);

struct Request {
    QUrl source;
    std::optional<QUrl> presenter;
    double duration = 0;
    EditStyle style = EditStyle::tour;
    QString title;
    QString brief;
    bool narration = false;
    bool highlights = false;
};

// What suggest runs on. Cuts default to the scene finder's; without a
// narrator every scene's narration is empty.
struct Tools {
    LanguageModel* model = nullptr;
    std::function<QCoro::Task<std::vector<EditSegment>>(QUrl, double, CancelToken)> cuts;
    Narrator narrator;
};

// A checked plan, the draft untouched on any failure. Throws EditIssue or
// EditCancelled, and passes on the scene finder's, the narration's and the
// file's failures as they are.
QCoro::Task<EditPlan> suggest(Tools tools, Request request, CancelToken cancel);

} // namespace LocalVideoEditor
} // namespace molvik
