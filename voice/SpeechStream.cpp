/*
 * Runs one recognition on a worker thread and reports it on the stream's own thread. Audio goes
 * through Feed, a locked queue, to run(), which decodes it; results return through Outlet as
 * queued steps that call receive() and finish(). Both are shared objects, so the worker never
 * touches the stream directly. finish() settles the outcome once, and later steps change nothing.
 */
#include "voice/SpeechStream.h"

#include <QMetaObject>

namespace molvik {

SpeechStream::SpeechStream(std::shared_ptr<SpeechRecognizer> recognizer, Setup setup, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Feed>()), m_spaces(setup.spaces)
{
    // Everything the worker reads is set before the thread starts, so no lock is needed yet.
    m_shared->maxWaiting = setup.maxWaiting;
    m_outlet->stream = this;
    m_worker = std::jthread([feed = m_shared, outlet = m_outlet, recognizer = std::move(recognizer),
                             setup = std::move(setup)](std::stop_token stop) mutable {
        run(std::move(stop), std::move(feed), std::move(outlet), std::move(recognizer), std::move(setup));
    });
}

SpeechStream::~SpeechStream()
{
    {
        // The outlet is cut off first, under its lock: a post() in progress completes while the
        // stream still exists, and later ones find null. The locks are released before join(),
        // since the worker may need them to finish.
        std::lock_guard guard(m_outlet->lock);
        m_outlet->stream = nullptr;
    }
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->cancelled = true;
    }
    m_shared->wake.notify_all();
    // A model still loading stops being waited for; the recogniser loads
    // it on for the next take.
    m_worker.request_stop();
    m_worker.join();
}

void SpeechStream::Feed::append(std::span<const qint16> samples)
{
    {
        std::lock_guard guard(lock);
        Feed& s = *this;
        if (s.audioEnded || s.cancelled || s.error)
            return;
        // With the default limit, the 513th waiting buffer sets the error. Buffers that arrive
        // while the model loads count too.
        if (s.waiting.size() >= s.maxWaiting) {
            // Fail rather than hold ever more audio or fall behind silently.
            s.error = kFellBehind;
        } else {
            s.waiting.emplace_back(samples.begin(), samples.end());
        }
    }
    wake.notify_one();
}

void SpeechStream::Feed::endAudio()
{
    {
        std::lock_guard guard(lock);
        audioEnded = true;
    }
    wake.notify_one();
}

void SpeechStream::cancel()
{
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->cancelled = true;
    }
    m_shared->wake.notify_one();
    m_worker.request_stop();
    // Ends the stream without waiting for the worker; whatever it still posts is ignored because
    // m_ended is set.
    finish(kCancelled, true);
}

void SpeechStream::Outlet::post(std::function<void(SpeechStream&)> step)
{
    // Held until the step is queued, so the destructor cannot run past its own locking in between.
    std::lock_guard guard(lock);
    if (!stream)
        return;
    // Steps still queued when the stream goes are dropped with it.
    SpeechStream* to = stream;
    QMetaObject::invokeMethod(to, [to, step = std::move(step)] { step(*to); }, Qt::QueuedConnection);
}

void SpeechStream::run(std::stop_token stop, std::shared_ptr<Feed> feed, std::shared_ptr<Outlet> outlet,
                       std::shared_ptr<SpeechRecognizer> recognizer, Setup setup)
{
    std::unique_ptr<SpeechRecognizer::Decoder> decoder =
        recognizer->openStoppable(setup.language, setup.hints, std::move(stop));
    const bool opened = decoder != nullptr;
    const auto post = [&outlet](std::function<void(SpeechStream&)> step) { outlet->post(std::move(step)); };
    post([opened](SpeechStream& stream) {
        stream.m_opened = opened;
        emit stream.ready();
        // A take that began before the model loaded learns of it here.
        if (!opened)
            stream.finish(kFailed);
    });
    if (!decoder)
        return;
    Feed& s = *feed;
    for (;;) {
        std::unique_lock guard(s.lock);
        // The order of the checks below matters: cancellation and errors drop the waiting buffers,
        // while the end of audio counts only once the queue is empty.
        s.wake.wait(guard, [&] { return s.cancelled || s.error || s.audioEnded || !s.waiting.empty(); });
        if (s.cancelled)
            return;
        if (s.error) {
            post([error = *s.error](SpeechStream& stream) { stream.finish(error); });
            return;
        }
        if (!s.waiting.empty()) {
            std::vector<qint16> samples = std::move(s.waiting.front());
            s.waiting.pop_front();
            // Decoding runs without the lock, so the audio thread is not held up in append().
            guard.unlock();
            auto pieces = decoder->process(samples);
            if (!pieces) {
                post([](SpeechStream& stream) { stream.finish(kFailed); });
                return;
            }
            if (!pieces->empty())
                post([pieces = std::move(*pieces)](SpeechStream& stream) { stream.receive(pieces); });
            continue;
        }
        guard.unlock();
        auto last = decoder->finish();
        if (!last) {
            post([](SpeechStream& stream) { stream.finish(kFailed); });
            return;
        }
        post([pieces = std::move(*last)](SpeechStream& stream) {
            stream.receive(pieces);
            stream.finish(std::nullopt);
        });
        return;
    }
}

void SpeechStream::receive(const std::vector<SpeechRecognizer::Piece>& pieces)
{
    if (m_ended)
        return;
    for (const auto& piece : pieces) {
        m_page.update(piece.start, piece.end, piece.text);
        m_text = m_page.joined(m_spaces);
        // A receiver may cancel the stream here but must not delete it, as m_ended is read next.
        emit textChanged(m_text);
        // A receiver may have ended the stream.
        if (m_ended)
            return;
    }
}

void SpeechStream::finish(std::optional<QString> failure, bool cancelled)
{
    if (m_ended)
        return;
    // A normal end without any text counts as a failure, so a null failure() after ended() means
    // there is text.
    if (!failure && m_text.isEmpty())
        failure = kNoSpeech;
    m_ended = true;
    m_cancelledEnd = cancelled;
    m_failure = std::move(failure);
    emit ended();
}

} // namespace molvik
