/*
 * Opens a live recognition session and hands out its two ends. open() checks the locale, builds a
 * SpeechStream and keeps both the stream and its feed; start() does the same and then waits for
 * the recogniser to load. Samples go in through the feed, and result() waits for the stream to end
 * before it returns the text or throws its failure.
 */
#include "voice/ContinuousSpeech.h"

#include "library/TrelvackError.h"
#include "voice/LocalWhisper.h"

#include <QCoroSignal>

namespace molvik {

bool ContinuousSpeech::spaces(const QString& language)
{
    static const QStringList unspaced{QStringLiteral("zh"), QStringLiteral("ja"), QStringLiteral("th"),
                                      QStringLiteral("km"), QStringLiteral("lo"), QStringLiteral("my")};
    return !unspaced.contains(localeLanguage(language));
}

std::optional<ContinuousSpeech> ContinuousSpeech::open(std::shared_ptr<SpeechRecognizer> recognizer, QString language,
                                                      QStringList hints, Preview preview)
{
    if (!recognizer || !recognizer->supports(language))
        return std::nullopt;
    // recognizer and setup are moved into the stream below, so the locale check has to come before
    // this.
    SpeechStream::Setup setup;
    setup.language = language;
    setup.hints = hints.mid(0, kMaxHints);
    setup.spaces = spaces(language);
    auto stream = std::make_shared<SpeechStream>(std::move(recognizer), std::move(setup));
    // The stream is sender and context alike, so the connection ends with it.
    if (preview)
        QObject::connect(stream.get(), &SpeechStream::textChanged, stream.get(), preview);
    ContinuousSpeech speech;
    speech.m_feed = stream->feed();
    speech.m_stream = std::move(stream);
    return speech;
}

QCoro::Task<std::optional<ContinuousSpeech>> ContinuousSpeech::start(std::shared_ptr<SpeechRecognizer> recognizer,
                                                                     QString language, QStringList hints,
                                                                     Preview preview)
{
    std::optional<ContinuousSpeech> speech =
        open(std::move(recognizer), std::move(language), std::move(hints), std::move(preview));
    if (!speech)
        co_return std::nullopt;
    // Posted from the session's thread, so it has not come yet.
    const std::shared_ptr<SpeechStream> stream = speech->m_stream;
    co_await qCoro(stream.get(), &SpeechStream::ready);
    // Ready also arrives when loading failed; opened() tells the two apart.
    if (!stream->opened())
        co_return std::nullopt;
    co_return speech;
}

QCoro::Task<QString> ContinuousSpeech::result() const
{
    // This share keeps the stream alive while the coroutine waits, even if the ContinuousSpeech it
    // was called on is destroyed meanwhile.
    const std::shared_ptr<SpeechStream> stream = m_stream;
    if (!stream->isEnded())
        co_await qCoro(stream.get(), &SpeechStream::ended);
    if (stream->failure())
        throw TrelvackError(*stream->failure());
    co_return stream->text();
}

void ContinuousSpeech::cancel() const
{
    m_stream->cancel();
}

} // namespace molvik
