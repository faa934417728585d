/*
 * Adapts a SpeechStream to a request with one result handler, and guards that request while one
 * thread appends audio and another ends it. Stream signals become partial results, a final result
 * or an error.
 */
#include "voice/LegacySpeechInput.h"

namespace molvik {

std::shared_ptr<SpeechRequest> SpeechRequest::start(std::shared_ptr<SpeechRecognizer> recognizer,
                                                    const QString& language, const QStringList& hints,
                                                    Handler handler)
{
    if (!recognizer || !recognizer->supports(language))
        return nullptr;
    auto request = std::make_shared<SpeechRequest>();
    SpeechStream::Setup setup{.language = language, .hints = hints, .spaces = true};
    request->m_stream = std::make_unique<SpeechStream>(std::move(recognizer), std::move(setup));
    request->m_feed = request->m_stream->feed();
    SpeechStream* stream = request->m_stream.get();
    // The stream is also the connection's context, so the raw pointer captured here cannot outlive
    // it. Ready without being opened is reported as a failed start.
    QObject::connect(stream, &SpeechStream::ready, stream, [stream, handler] {
        if (!stream->opened())
            handler(std::nullopt, SpeechStream::kFailed);
    });
    QObject::connect(stream, &SpeechStream::textChanged, stream,
                     [handler](const QString& text) { handler(Result{text, false}, std::nullopt); });
    QObject::connect(stream, &SpeechStream::ended, stream, [stream, handler] {
        // Checked first, so a cancelled request reports neither an error nor a final result.
        if (stream->cancelled())
            return;
        if (stream->failure())
            handler(std::nullopt, stream->failure());
        else
            handler(Result{stream->text(), true}, std::nullopt);
    });
    return request;
}

void SpeechRequest::cancel()
{
    m_stream->cancel();
}

void LegacySpeechInput::append(std::span<const qint16> samples)
{
    std::lock_guard guard(m_lock);
    if (m_request)
        m_request->append(samples);
}

void LegacySpeechInput::endAudio()
{
    std::shared_ptr<SpeechRequest> request;
    {
        std::lock_guard guard(m_lock);
        // Moving the pointer out leaves null behind, so samples appended later are dropped.
        request = std::move(m_request);
    }
    if (request)
        request->endAudio();
}

} // namespace molvik
