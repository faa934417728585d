#pragma once

#include "capture/NarrationRecorder.h"
#include "platform/Cancel.h"
#include "platform/VoiceEffect.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace molvik {

// The microphone narration of one screen recording, from the stream's
// creation until it is part of the saved movie: the take's file beside the
// movie (X.mp4 records into X.voice.caf), and the finish step that cleans the
// voice when asked, mixes the narration in and puts the mixed movie in the
// recorded one's place.
class NarrationTake {
public:
    static inline const QString kIsolationUnavailable =
        QStringLiteral("Voice Isolation was unavailable. The recording uses your original microphone audio and was "
                       "kept local.");

    // A kept take: where it lies, or why it could not be kept.
    struct Outcome {
        std::optional<NarrationResult> result;
        std::exception_ptr error;
    };

    NarrationTake(const QString& movie, AudioInput& input, Clock& clock);

    // The take's file for a movie: its name with "voice.caf" for its extension.
    static QString rawFor(const QString& movie);
    const QString& raw() const { return m_raw; }

    // Attaches to the screen stream and starts the microphone, before the
    // stream's capture starts, without holding up the main thread while the
    // sound server answers. Throws the recorder's errors.
    QCoro::Task<> start();
    // The stream's first complete frame, on the monotonic clock.
    void screenFrame(Duration at) { recorder.screenFrame(at); }
    // keep: deliver the file (the stream really recorded); otherwise discard
    // everything. Never throws: a failed stop is in the outcome.
    std::optional<Outcome> end(bool keep);

    // Once the movie is saved: isolates the voice when asked (falling back to
    // the take as recorded), mixes it into the movie at its offset, and
    // replaces the movie with the mix; then removes the take's file. Returns
    // the notice for the user, empty when all of the narration went in as
    // asked. Throws when the narration could not be added: the movie is then
    // as recorded and the take's file beside it. CaptureCancelled when the
    // token is cancelled.
    static QCoro::Task<QString> finish(QString movie, QString raw, NarrationResult take, bool isolate,
                                       VoiceEffectFactory effect, CancelToken token = {});
    // The same, blocking, for a worker thread; stop is its cancellation.
    static QString finishNow(const QString& movie, const QString& raw, const NarrationResult& take, bool isolate,
                             const VoiceEffectFactory& effect, const std::atomic_bool& stop);

    // Its recorder, reached by the shell to mute and unmute.
    NarrationRecorder recorder;

private:
    QString m_raw;
};

} // namespace molvik
