#pragma once

#include "platform/SpeechRecognizer.h"
#include "voice/SpeechStream.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace molvik {

// The older recogniser's request: 16 kHz buffers in, partial results and a
// final one (or an error) out, with punctuation as the recogniser gives it.
class SpeechRequest {
public:
    struct Result {
        QString text;
        bool final = false;
    };
    // On the main thread: a result, or the error that ended recognition.
    using Handler = std::function<void(const std::optional<Result>& result, const std::optional<QString>& error)>;

    // Null when the recogniser lacks the locale. Recognition starts at once
    // and reports to handler until the audio ends or the request is cancelled.
    static std::shared_ptr<SpeechRequest> start(std::shared_ptr<SpeechRecognizer> recognizer, const QString& language,
                                                const QStringList& hints, Handler handler);

    void append(std::span<const qint16> samples) { m_feed->append(samples); }
    void endAudio() { m_feed->endAudio(); }
    // Main thread: no more results.
    void cancel();

private:
    std::unique_ptr<SpeechStream> m_stream;
    std::shared_ptr<SpeechStream::Feed> m_feed;
};

// The older recogniser's request shared by the audio thread, which appends
// buffers, and the main thread, which ends the audio.
class LegacySpeechInput {
public:
    explicit LegacySpeechInput(std::shared_ptr<SpeechRequest> request) : m_request(std::move(request)) {}

    // Appends to the request while it is still present.
    void append(std::span<const qint16> samples);
    // Takes the request out for good, then ends its audio outside the lock.
    // A second call does nothing.
    void endAudio();

private:
    std::mutex m_lock;
    std::shared_ptr<SpeechRequest> m_request;
};

} // namespace molvik
