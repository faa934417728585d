/*
 * Runs both ends of the microphone relay as one state machine. On the viewer, start() sends an
 * offer, a ready answer starts the capture, and captured frames pass through frameArrived() and
 * sendSample(); on the host, a start packet opens the playback and receiveSample() plays the audio
 * and answers with receipts. Both roles share the token, sequence number, codec and one deadline,
 * which a single watchdog polls and each stage moves. reset() brings either role back to off. The
 * role and the hooks must be set before a run, since a missing one refuses it.
 */
#include "remote/protocol/RemoteVoice.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>
#include <QtEndian>

#include <algorithm>

namespace molvik::remote {

const QString RemoteVoice::kNoResponse = QStringLiteral(
    "No response from this computer. Check that both devices have a version of Molvik with remote microphone support.");
const QString RemoteVoice::kTimedOut = QStringLiteral("The microphone connection timed out. Tap the mic to try again.");
const QString RemoteVoice::kStopped = QStringLiteral("The remote microphone stopped. Tap the mic to start again.");
const QString RemoteVoice::kCouldNotStart = QStringLiteral("Couldn’t start the microphone.");
const QString RemoteVoice::kChanged =
    QStringLiteral("The microphone changed or was interrupted. Tap the mic to try again.");
const QString RemoteVoice::kNoVirtualMicrophone =
    QStringLiteral("On the computer, open Molvik → Remote → This computer and choose a virtual microphone. Select "
                   "that same input for the app on the computer.");
const QString RemoteVoice::kInputNotSelected =
    QStringLiteral("On the computer, select Molvik’s virtual microphone in Settings → Sound → Input for Pellucor. Tap "
                   "Pellucor to try again. You can restore your usual input after the session.");

namespace {

// Ten signals from 8 to 17: stop is at position 7 and travels as 15. A signal appended to the enum
// needs kLastCode raised, or receive() drops it.
constexpr int kFirstCode = 8;
constexpr int kLastCode = 17;

QByteArray newToken()
{
    // The binary form of a UUID is 16 bytes, exactly kTokenBytes.
    return QUuid::createUuid().toRfc4122();
}

} // namespace

// m_lastReceipt copies m_deadline, which works because m_deadline is declared before it in the
// class.
RemoteVoice::RemoteVoice(std::unique_ptr<RemoteVoiceSource> source, Clock& clock, QObject* parent)
    : Observable(parent), m_clock(clock), m_source(std::move(source)), m_deadline(clock.continuousNow()),
      m_lastReceipt(m_deadline), m_self(std::make_shared<RemoteVoice*>(this))
{
}

// Clearing the shared pointer comes first: queued frames and callbacks hold a copy of it and find
// no relay from then on.
RemoteVoice::~RemoteVoice()
{
    // No hook is called from here: their owners may be gone already, and the
    // playback goes with its own owner.
    *m_self = nullptr;
    m_starting.reset();
    m_watchdog.reset();
    if (m_source)
        m_source->stop();
}

bool RemoteVoice::awaitingMicPermission() const
{
    return !host && m_state == State::connecting && m_starting && m_sequence == 0;
}

QByteArray RemoteVoice::controlPacket(Signal signal, const QByteArray& token)
{
    QByteArray packet;
    packet.reserve(kControlBytes);
    packet.append(char(int(signal) + kFirstCode)).append(token);
    return packet;
}

// 16 bytes of token, 4 of big-endian sequence, then the payload. A PCM frame of 640 bytes makes
// 660 in all, the largest size receiveSample() takes.
QByteArray RemoteVoice::audioPacket(const QByteArray& token, quint32 sequence, QByteArrayView payload)
{
    QByteArray packet;
    packet.reserve(kAudioHeaderBytes + payload.size());
    char number[4];
    qToBigEndian(sequence, number);
    packet.append(token).append(number, 4).append(payload);
    return packet;
}

// False both when the hook is missing and when it refuses, so callers treat the two alike.
bool RemoteVoice::signal(Signal signal, const QByteArray& token)
{
    return send && send(controlPacket(signal, token), false);
}

void RemoteVoice::start(const std::optional<QStringList>& pellucor)
{
    // A second start during a run changes nothing.
    if (host || m_state != State::off || !authorized())
        return;
    setIssue(std::nullopt);
    m_token = newToken();
    m_shortcut = pellucor;
    setState(State::connecting);
    // Made before the offer, because the offer tells the host whether Opus is possible.
    m_codec = makeCodec ? makeCodec(true) : nullptr;
    startWatchdog(kAnswerLimit);
    // Adds up to the first four signals in enum order: 1 for Opus, 2 for keys, so a codec with a
    // shortcut gives 3, startOpusKeys. An empty key list still counts as keys.
    const int offer = (m_codec ? 1 : 0) + (pellucor ? 2 : 0);
    if (!signal(Signal(offer), *m_token))
        fail(kNoResponse);
}

void RemoteVoice::receive(const QByteArray& message, bool audio)
{
    if (!authorized())
        return;
    if (audio) {
        if (host)
            receiveSample(message);
        return;
    }
    if (message.size() != kControlBytes)
        return;
    const int code = static_cast<unsigned char>(message[0]);
    if (code < kFirstCode || code > kLastCode)
        return;
    const QByteArray token = message.sliced(1);
    const auto received = Signal(code - kFirstCode);
    // Start signals are handled before the token check because they bring the token of a new run.
    if (received <= Signal::startOpusKeys) {
        if (host)
            hostStart(code, token);
        return;
    }
    if (!m_token || *m_token != token)
        return;
    // Either role may be stopped by the other. reset() is used rather than stop(), so no stop is
    // sent back.
    if (received == Signal::stop) {
        reset();
        return;
    }
    if (!host)
        viewerSignal(received);
}

void RemoteVoice::hostStart(int code, const QByteArray& token)
{
    // A start that comes during a run is dropped without an answer.
    if (m_state != State::off)
        return;
    if (!beginOutput || !pushOutput || !endOutput) {
        signal(Signal::noMicrophone, token);
        return;
    }
    const std::shared_ptr<RemoteVoice*> self = m_self;
    // Runs when the playback ends by itself, perhaps much later. The token check keeps the end of
    // an old playback from closing a newer run.
    const std::function<void()> ended = [self, token] {
        RemoteVoice* me = *self;
        if (!me || me->m_token != token)
            return;
        me->signal(Signal::noMicrophone, token);
        me->reset();
    };
    if (!beginOutput(ended)) {
        signal(Signal::noMicrophone, token);
        return;
    }
    const auto asked = Signal(code - kFirstCode);
    // Set before the first path that can call reset(), which closes the playback only when this is
    // true.
    m_opened = true;
    m_token = token;
    m_requiresDefaultInput = asked == Signal::startPCMKeys || asked == Signal::startOpusKeys;
    if (m_requiresDefaultInput && !pellucorInputReady()) {
        signal(Signal::inputNotSelected, token);
        reset();
        return;
    }
    setState(State::connecting);
    // Without a decoder the host answers readyPCM even to an Opus offer, and the viewer then sends
    // plain frames.
    if (asked == Signal::startOpus || asked == Signal::startOpusKeys)
        m_codec = makeCodec ? makeCodec(false) : nullptr;
    m_useOpus = m_codec != nullptr;
    // The viewer's user may still have to allow the microphone, so this limit is 2 s longer than
    // the viewer's kCaptureLimit.
    startWatchdog(kFirstSoundLimit);
    if (!signal(m_useOpus ? Signal::readyOpus : Signal::readyPCM, token))
        reset();
}

void RemoteVoice::viewerSignal(Signal received)
{
    switch (received) {
    case Signal::readyPCM:
    case Signal::readyOpus:
        // Drops a repeated ready, which would start a second capture, and an Opus answer when no
        // encoder was offered.
        if (m_starting || m_state != State::connecting || (received == Signal::readyOpus && !m_codec))
            return;
        m_useOpus = received == Signal::readyOpus;
        startCapture(*m_token);
        return;
    case Signal::heard:
        if (m_sequence == 0)
            return;
        // While sound flows, receipts come roughly every 600 ms, so 3 s spans about five of them.
        m_deadline = now() + kReceiptLimit;
        if (m_state != State::sending) {
            setState(State::sending);
            // The shortcut is pressed once, at the first receipt.
            if (std::optional<QStringList> keys = std::exchange(m_shortcut, std::nullopt); keys && trigger)
                trigger(*keys);
        }
        return;
    case Signal::noMicrophone:
        // No stop goes out: the host sends this signal when it opened no run or is about to reset
        // its own. reset() leaves the issue alone, so the text set next stays.
        reset();
        setIssue(kNoVirtualMicrophone);
        return;
    case Signal::inputNotSelected:
        reset();
        setIssue(kInputNotSelected);
        return;
    default: return;
    }
}

void RemoteVoice::startCapture(const QByteArray& token)
{
    // The running watchdog reads the deadline anew at each step, so moving it from the answer
    // limit to the capture limit is enough.
    m_deadline = now() + kCaptureLimit;
    m_starting = std::make_unique<CancelSource>();
    capture(token, m_starting->token());
}

// The token is taken by value because the coroutine outlives the call, and the caller passes a
// reference to m_token, which reset() clears.
QCoro::Task<> RemoteVoice::capture(QByteArray token, CancelToken cancel)
{
    if (cancel.cancelled() || m_token != token)
        co_return;
    // Held locally, so it can still be asked after the await, when the relay itself may be gone.
    const std::shared_ptr<RemoteVoice*> self = m_self;
    Clock* clock = &m_clock;
    // The pump's thread: the instant is noted there, the frame judged here.
    const RemoteVoiceSource::OnFrame onFrame = [self, clock, token](const QByteArray& frame) {
        const Duration at = clock->continuousNow();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, frame, at, token] {
                if (RemoteVoice* me = *self)
                    me->frameArrived(frame, at, token);
            },
            Qt::QueuedConnection);
    };
    const RemoteVoiceSource::OnFailure onFailure = [self, token] {
        RemoteVoice* me = *self;
        if (me && me->m_token == token)
            me->fail(kChanged);
    };
    QCoro::Task<std::optional<VoiceSourceFailure>> starting = m_source->start(onFrame, onFailure);
    const std::optional<VoiceSourceFailure> failure = co_await std::move(starting);
    // The wait may outlast the run. *self is tested before m_token, since no member may be read
    // once the relay is gone.
    if (cancel.cancelled() || !*self || m_token != token)
        co_return;
    if (!failure) {
        // The capture runs, so from here the first receipt has 3 s to come.
        m_deadline = now() + kReceiptLimit;
        co_return;
    }
    fail(failure->capture ? describe(*failure->capture) : kCouldNotStart);
}

void RemoteVoice::frameArrived(const QByteArray& frame, Duration at, const QByteArray& token)
{
    // A frame that waited 120 ms or more in the event queue is dropped, so a stalled main thread
    // does not send a burst of old sound.
    if (m_token != token || !authorized() || now() - at >= kFrameFreshness)
        return;
    sendSample(frame, token);
}

void RemoteVoice::sendSample(const QByteArray& frame, const QByteArray& token)
{
    if (frame.size() != kFrameBytes)
        return;
    QByteArray payload;
    if (m_useOpus) {
        if (!m_codec)
            return;
        const std::optional<QByteArray> encoded = m_codec->process(frame);
        // A frame that fails to encode uses up no sequence number, so the host sees no gap.
        if (!encoded)
            return;
        const Duration at = now();
        std::optional<QByteArray> previous;
        // Frames are 20 ms apart, so the last packet normally rides along as a spare copy. After a
        // pause of 45 ms or more it is left out.
        if (m_previousFrame && at - m_previousFrame->sent < kRedundancyAge)
            previous = m_previousFrame->encoded;
        payload = RemoteSpeechPacket::encode(*encoded, previous);
        m_previousFrame = Previous{*encoded, at};
    } else {
        payload = frame;
    }
    // Raised before sending, so the first packet is number 1; the host starts at 0 and drops any
    // number not above its own.
    ++m_sequence;
    if (!send || !send(audioPacket(token, m_sequence, payload), true))
        interrupted();
}

void RemoteVoice::receiveSample(const QByteArray& message)
{
    if (!host || !m_opened || !m_token || message.size() < kMinAudioBytes || message.size() > kMaxAudioBytes ||
        !message.startsWith(*m_token))
        return;
    const quint32 number = qFromBigEndian<quint32>(message.constData() + kTokenBytes);
    if (number <= m_sequence)
        return; // late or repeated
    const QByteArrayView payload = QByteArrayView(message).sliced(kAudioHeaderBytes);
    // A playback hook can end the run from inside. A changed m_run shows that, and the token and
    // codec must not be touched after it.
    const quint64 run = m_run;
    QByteArray frame;
    if (m_useOpus) {
        const std::optional<RemoteSpeechPacket> packet = RemoteSpeechPacket::decode(payload);
        if (!packet)
            return;
        // The carried packet stands in for the one just before, when it went missing.
        if (packet->previous && number - m_sequence >= 2 && m_codec) {
            // With 5 played last and 7 arriving, the carried packet plays as 6 before 7 is
            // decoded. With 9 arriving it plays as 8, while 6 and 7 stay lost. A late original is
            // then dropped as already played.
            if (const std::optional<QByteArray> recovered = m_codec->process(*packet->previous)) {
                m_sequence = number - 1;
                pushOutput(*recovered);
                if (m_run != run)
                    return;
            }
        }
        if (!m_codec)
            return;
        const std::optional<QByteArray> decoded = m_codec->process(packet->current);
        if (!decoded)
            return;
        frame = *decoded;
    } else {
        frame = payload.toByteArray();
    }
    if (frame.size() != kFrameBytes)
        return;
    // Set before the hook runs: set afterwards, it would overwrite the zero left by a reset from
    // inside the hook.
    m_sequence = number;
    pushOutput(frame);
    if (m_run != run)
        return;

    const Duration at = now();
    // Once receiving, a receipt goes out at most every 600 ms. In the connecting state this test
    // does not hold back the first one.
    if (m_state == State::receiving && at - m_lastReceipt < kReceiptInterval)
        return;
    // Asked again before each receipt, so a run that needs the default input ends when the user
    // selects another one midway.
    if (m_requiresDefaultInput && !pellucorInputReady()) {
        signal(Signal::inputNotSelected, *m_token);
        reset();
        return;
    }
    // Receipts vouch for sound that was really played. Without one the deadline stays where it is,
    // and the watchdog ends the run in time.
    if (!outputHasRendered())
        return; // the next packet asks again
    setState(State::receiving);
    m_deadline = at + kReceiptLimit;
    m_lastReceipt = at;
    if (!signal(Signal::heard, *m_token))
        reset();
}

void RemoteVoice::stop()
{
    // A stop that could not be sent is kept with its token, as reset() forgets the run;
    // recovered() sends it later.
    if (m_token && !signal(Signal::stop, *m_token))
        m_pendingStop = m_token;
    reset();
}

// Ends the run on both sides before the text is published. The host shows none.
void RemoteVoice::fail(const QString& text)
{
    stop();
    if (!host)
        setIssue(text);
}

void RemoteVoice::interrupted()
{
    if (m_state == State::off)
        return;
    fail(kStopped);
}

void RemoteVoice::recovered()
{
    // Tried once: the pending token is forgotten whether or not this send succeeds.
    if (m_pendingStop && send)
        send(controlPacket(Signal::stop, *m_pendingStop), false);
    m_pendingStop.reset();
}

// Leaves the relay refusing start() and receive() until the session sets new hooks. No stop is
// sent, and the playback hooks stay, as they belong to the window owner.
void RemoteVoice::disconnect()
{
    reset();
    m_pendingStop.reset();
    send = nullptr;
    authorized = [] { return false; };
    trigger = [](const QStringList&) {};
    setIssue(std::nullopt);
}

void RemoteVoice::clearIssue()
{
    setIssue(std::nullopt);
}

void RemoteVoice::reset()
{
    ++m_run;
    // Cleared before the source and the playback are stopped, so a callback they raise finds no
    // matching token and does nothing.
    m_token.reset();
    m_starting.reset();
    m_watchdog.reset();
    // Depends on the state of the run that is ending, which is why the state turns off last.
    if (!host && m_state != State::off && m_source)
        m_source->stop();
    // The flag is cleared before the hook is called, so a nested reset cannot close the playback
    // twice.
    if (std::exchange(m_opened, false) && endOutput)
        endOutput();
    m_shortcut.reset();
    m_requiresDefaultInput = false;
    m_previousFrame.reset();
    m_codec.reset();
    m_useOpus = false;
    m_sequence = 0;
    setState(State::off);
}

void RemoteVoice::startWatchdog(Duration limit)
{
    m_deadline = now() + limit;
    m_watchdog = std::make_unique<CancelSource>();
    watch(m_watchdog->token());
}

QCoro::Task<> RemoteVoice::watch(CancelToken token)
{
    for (;;) {
        // Sleeps 250 ms at most because the deadline also moves closer: when the capture starts,
        // up to 28 s shrink to 3 s, and a single long sleep would miss that.
        const Duration wake = std::min(m_deadline, now() + kWatchStep);
        QCoro::Task<bool> sleeping = m_clock.sleepUntilContinuous(wake, token);
        const bool slept = co_await std::move(sleeping);
        if (!slept || token.cancelled() || m_state == State::off)
            co_return;
        if (m_deadline <= now()) {
            // m_starting is set once the host has answered, so its absence means no answer came.
            // On the host it is never set, but fail() shows no text there.
            fail(m_starting ? kTimedOut : kNoResponse);
            co_return;
        }
    }
}

} // namespace molvik::remote
