#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SpeechRecognizer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

// The language of a locale identifier: its first part, split at "_" and
// "-", lower-cased ("zh" of "zh-Hans_CN"); empty when there is none.
QString localeLanguage(const QString& localeID);

// The speech helper program, molvik-speech, that transcribes a take after
// the key is released: where it and its model are, the language codes it
// accepts, which takes it transcribes, and running it on one WAV image.
class LocalWhisper {
public:
    struct Places {
        // The helper program and the model file it loads.
        QString helper;
        QString model;
        // Whether this computer has an on-device live recogniser for a
        // locale; none means it has none for any.
        std::function<bool(const QString& localeID)> onDevice;
        // The locales that recogniser serves; none when it has none.
        std::function<QStringList()> onDeviceLocales = {};
    };
    // The application sets the places at launch; until then the helper is
    // looked for beside the program and the model in the data folder, with
    // no live recogniser.
    static void setPlaces(Places places);
    // The helper beside the program, the model in the data folder and the
    // locales the recogniser serves.
    static Places placesFor(const AppFolders& folders, std::shared_ptr<const SpeechRecognizer> recognizer);
    static Places defaultPlaces();

    // Present only when the file exists (the helper also executable).
    static std::optional<QString> helper();
    static std::optional<QString> model();
    static bool included();
    static QStringList onDeviceLocales();

    static const QStringList& codes();
    // The helper's language code for a locale identifier.
    static std::optional<QString> code(const QString& localeID);
    // Whether the helper transcribes this locale's takes.
    static bool usesPack(const QString& localeID, bool prefer);

    // The helper's arguments for an image of imageBytes bytes.
    static QStringList arguments(const QString& weights, const QString& code, qsizetype imageBytes);
    // How long the helper may run on an image before it is stopped.
    static Duration watchdog(qsizetype imageBytes);
    // After the watchdog's polite stop, how long before the helper is killed.
    static constexpr Duration kKillGrace = std::chrono::seconds(3);
    // More output than any transcript of a take: the helper is misbehaving.
    static constexpr qsizetype kMaxOutput = 4 * 1024 * 1024;

    // Runs the helper on a WAV image; throws TrelvackError with the message
    // for each failure. Cancelling kills the helper.
    static QCoro::Task<QString> recognize(QByteArray wav, QString language, QString executable, QString weights,
                                          Clock& clock, CancelToken token = {});
    // The helper's standard output cleaned into the transcript; throws
    // TrelvackError when nothing is left.
    static QString transcript(const QByteArray& output);

    // A stretch of a longer recording as the helper heard it: seconds from
    // the image's start, and the text.
    struct Segment {
        double start = 0;
        QString text;
        bool operator==(const Segment&) const = default;
    };
    // The arguments for timed segments as CSV; a prompt steers the helper
    // towards its words (none when empty).
    static QStringList timedArguments(const QString& weights, const QString& code, const QString& prompt);
    // Runs the helper on a WAV image of a few minutes for its timed
    // segments, in order; none when it heard nothing. Throws as recognize().
    static QCoro::Task<std::vector<Segment>> recognizeTimed(QByteArray wav, QString language, QString executable,
                                                            QString weights, QString prompt, Clock& clock,
                                                            CancelToken token = {});
    // The helper's CSV output ("start,end,text", milliseconds, the text
    // quoted) as segments, blank ones left out.
    static std::vector<Segment> segments(const QByteArray& csv);
};

} // namespace molvik
