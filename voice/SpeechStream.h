#pragma once

#include "platform/SpeechRecognizer.h"
#include "voice/SpokenPage.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>

namespace molvik {

// One live recognition: the audio thread feeds 16 kHz buffers into a
// bounded queue, a worker thread decodes them, and the results come back to
// the main thread as the whole text so far. Both live recognisers stand on it.
class SpeechStream : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString language;
        QStringList hints;
        // Join pieces with spaces (not for languages written without them).
        bool spaces = true;
        // At most this many buffers wait; one more fails the stream.
        size_t maxWaiting = 512;
    };

    // Starts the worker, which first opens the recogniser's decoder.
    SpeechStream(std::shared_ptr<SpeechRecognizer> recognizer, Setup setup, QObject* parent = nullptr);
    ~SpeechStream() override;

    // The audio side, safe on any thread and outliving the stream (then
    // it takes nothing).
    class Feed {
    public:
        // Ignored once the audio has ended.
        void append(std::span<const qint16> samples);
        // No more audio; the decoder finishes what it has.
        void endAudio();

    private:
        friend class SpeechStream;
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::vector<qint16>> waiting;
        size_t maxWaiting = 512;
        bool audioEnded = false;
        bool cancelled = false;
        std::optional<QString> error;
    };
    const std::shared_ptr<Feed>& feed() const { return m_shared; }
    void append(std::span<const qint16> samples) { m_shared->append(samples); }
    void endAudio() { m_shared->endAudio(); }
    // Main thread: stop at once; the stream ends as cancelled.
    void cancel();

    // Main thread, once ready() was emitted.
    bool opened() const { return m_opened; }
    // Main thread: the outcome, once ended() was emitted.
    bool isEnded() const { return m_ended; }
    // The joined text, or the failure's message.
    const QString& text() const { return m_text; }
    const std::optional<QString>& failure() const { return m_failure; }
    bool cancelled() const { return m_cancelledEnd; }

    static inline const QString kFellBehind = QStringLiteral("Live transcription fell behind.");
    static inline const QString kNoSpeech = QStringLiteral("No speech detected.");
    static inline const QString kFailed = QStringLiteral("Speech recognition failed.");
    static inline const QString kCancelled = QStringLiteral("Speech recognition was cancelled.");

signals:
    // The decoder is open (opened() true) or could not be (false).
    void ready();
    // The text so far, after each result.
    void textChanged(const QString& text);
    void ended();

private:
    // Where the worker hands its steps: the stream while it lives.
    struct Outlet {
        std::mutex lock;
        SpeechStream* stream = nullptr;
        // Worker thread: hand a step to the main thread.
        void post(std::function<void(SpeechStream&)> step);
    };
    static void run(std::stop_token stop, std::shared_ptr<Feed> feed, std::shared_ptr<Outlet> outlet,
                    std::shared_ptr<SpeechRecognizer> recognizer, Setup setup);
    void receive(const std::vector<SpeechRecognizer::Piece>& pieces);
    void finish(std::optional<QString> failure, bool cancelled = false);

    std::shared_ptr<Feed> m_shared;
    std::shared_ptr<Outlet> m_outlet = std::make_shared<Outlet>();
    bool m_spaces = true;
    bool m_opened = false;
    bool m_ended = false;
    bool m_cancelledEnd = false;
    QString m_text;
    std::optional<QString> m_failure;
    SpokenPage m_page;
    // Stopped and joined when the stream goes, a model load included: no
    // worker outlives its stream.
    std::jthread m_worker;
};

} // namespace molvik
