#pragma once

#include "edit/EditPlan.h"
#include "platform/Cancel.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class Clock;
class SpeechRecognizer;

// What the presenter says at the start of each candidate scene, transcribed
// on the device afresh on every call, for the on-device suggestions to name
// scenes by. No state of its own beyond the engines the application sets.
class NarrationContext {
public:
    static inline const QString kNotLocal =
        QStringLiteral("Choose a local recording. Turn off Use narration to continue without it.");
    static inline const QString kScenes = QStringLiteral(
        "Choose one to eight scenes within a two-hour recording. Turn off Use narration to continue without it.");
    static inline const QString kNoAudio =
        QStringLiteral("This recording has no audio track. Turn off Use narration to continue without it.");
    static inline const QString kNoModel = QStringLiteral(
        "No on-device speech model is installed for this language. Turn off Use narration to continue without it.");
    static inline const QString kNoFormat = QStringLiteral(
        "This device doesn’t have a compatible speech model. Turn off Use narration to continue without it.");
    static inline const QString kFailed = QStringLiteral(
        "Couldn’t transcribe the selected audio on this device. Turn off Use narration to continue without it.");
    static inline const QString kNoSpeech = QStringLiteral(
        "No speech was detected in the sampled scenes. Turn off Use narration to continue without it.");

    static constexpr int kMaxScenes = 8;
    static constexpr double kMaxEnd = 7200;
    // Seconds heard from the start of each scene.
    static constexpr double kExcerpt = 18;
    // Characters (grapheme clusters) of one excerpt.
    static constexpr int kMaxCharacters = 150;

    struct Engines {
        // The live recogniser; the speech helper is LocalWhisper's, used
        // when the recogniser does not serve the language and its model is
        // there.
        std::shared_ptr<SpeechRecognizer> recognizer;
        // Times the helper's watchdog.
        Clock* clock = nullptr;
        // The user's system locale ("en_US"); QLocale::system() when unset.
        std::function<QString()> systemLocale;
    };
    // Set by the application at launch, by tests as they need.
    static void setEngines(Engines engines);

    // One excerpt per scene, in order; an empty one where a scene's range
    // holds no sound or no speech. The audio is the presenter movie's when
    // it has any, else the recording's, all tracks mixed; scene times count
    // from the start of the chosen file's first video track. Throws
    // EditIssue with one of the sentences above, EditCancelled once the
    // token is cancelled.
    static QCoro::Task<std::vector<QString>> excerpts(QString source, std::optional<QString> presenter,
                                                      std::vector<EditSegment> scenes, CancelToken token);

    // White space made single spaces; more than 150 characters cut at the
    // last space within the first 149 (or at 149 without one), then "…".
    static QString shorten(const QString& text);
};

} // namespace molvik
