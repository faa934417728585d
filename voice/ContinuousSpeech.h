#pragma once

#include "platform/SpeechRecognizer.h"
#include "voice/SpeechStream.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace molvik {

// One live recognition session with automatic punctuation, fed the take's
// 16 kHz buffers while the key is held; its final text is the transcript.
// Copies share the session.
class ContinuousSpeech {
public:
    // Receives the whole text so far after each result, on the main thread.
    using Preview = std::function<void(const QString&)>;
    static constexpr int kMaxHints = 60;

    // A session at once, whose recogniser loads on its own thread while the
    // audio given it queues; one that does not load fails result(). None
    // when the recogniser lacks the locale. Never throws.
    static std::optional<ContinuousSpeech> open(std::shared_ptr<SpeechRecognizer> recognizer, QString language,
                                                QStringList hints, Preview preview);
    // The same once the recogniser has loaded: none when it cannot.
    static QCoro::Task<std::optional<ContinuousSpeech>> start(std::shared_ptr<SpeechRecognizer> recognizer,
                                                              QString language, QStringList hints,
                                                              Preview preview);
    // Languages written without spaces between words.
    static bool spaces(const QString& language);

    // Any thread; after endAudio the buffers are dropped.
    void append(std::span<const qint16> samples) const { m_feed->append(samples); }
    void endAudio() const { m_feed->endAudio(); }
    // The audio side alone, for the take's audio thread.
    const std::shared_ptr<SpeechStream::Feed>& feed() const { return m_feed; }

    // The final text; throws TrelvackError ("No speech detected.", "Live
    // transcription fell behind.", a recogniser failure, or cancellation).
    QCoro::Task<QString> result() const;
    // Tears the session down; result() then fails.
    void cancel() const;

private:
    std::shared_ptr<SpeechStream> m_stream;
    std::shared_ptr<SpeechStream::Feed> m_feed;
};

} // namespace molvik
