#pragma once

#include "meetings/MeetingNote.h"
#include "platform/Cancel.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace molvik {

class Clock;
class SpeechRecognizer;

// A recording, or an audio or video file the user imports, into the timed
// lines of a meeting's transcript, on the device; and the speech languages
// a meeting may be transcribed in. The session holds one; tests give it a
// scripted one.
class MeetingTranscription {
public:
    static inline const QString kNotLocal = QStringLiteral("Choose a local recording.");
    static inline const QString kNoAudio = QStringLiteral("No audio found. Choose a recording with sound.");
    static inline const QString kNotPlayable = QStringLiteral("This recording has no playable audio.");
    static inline const QString kUnavailable = QStringLiteral(
        "Full audio transcription requires on-device speech support on this computer. You can still paste a "
        "transcript.");
    static inline const QString kLanguage = QStringLiteral("Choose a supported speech language.");
    static inline const QString kNoModel = QStringLiteral("No compatible speech model was found for this language.");
    static inline const QString kUnreadable = QStringLiteral("This audio format cannot be read.");
    static inline const QString kPrepare = QStringLiteral("Couldn’t prepare speech audio.");
    static inline const QString kNoSpeech =
        QStringLiteral("No speech detected. Check the audio and language, then try again.");
    // The recogniser failed on the way.
    static inline const QString kStopped = QStringLiteral("On-device speech stopped. Try again.");

    // Only the first this many vocabulary terms reach the recogniser.
    static constexpr int kMaxTerms = 60;

    // The share of the recording read so far, 0 to 1. Called on the thread
    // that awaits transcribe(), never twice at once, at most once per
    // hundredth; a last call with exactly 1 is not promised.
    using Progress = std::function<void(double)>;

    virtual ~MeetingTranscription() = default;

    // The locale identifiers a meeting can be transcribed in ("en_US"), in
    // the order of their names in the user's language; empty when this
    // computer transcribes none. Never fails.
    virtual QCoro::Task<QStringList> availableLanguages() = 0;

    // The transcript lines of the file's audio, all its tracks mixed, in the
    // order they were heard; each line's start in seconds from the start of
    // the file, its text trimmed and not empty. language is one of
    // availableLanguages() ("-" and "_" are the same); only the first
    // kMaxTerms terms are used. Nothing is ever downloaded, whatever
    // downloadIfNeeded says. The work runs off the calling thread. Throws
    // MeetingError with one of the sentences above, MediaError when the
    // file cannot be opened or decoded, and MeetingCancelled once the token
    // is cancelled (whatever else failed).
    virtual QCoro::Task<QList<MeetingNote::Line>> transcribe(QUrl file, QString language, QStringList terms,
                                                             bool downloadIfNeeded, Progress progress,
                                                             CancelToken token) = 0;

    // On this computer: the live recogniser for its locales, else the speech
    // helper with the user's model for the helper's languages. The clock
    // times the helper's watchdog.
    static std::shared_ptr<MeetingTranscription> onDevice(std::shared_ptr<SpeechRecognizer> recognizer,
                                                          Clock& clock);
};

} // namespace molvik
