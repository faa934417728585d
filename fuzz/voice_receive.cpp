// The voice relay's receiving side on both roles: control and audio
// messages from a peer, the own side's frames and time passing, in any
// order, over a link the input drives. Nothing may crash; what each side
// sends and plays keeps its shape, and the host plays a run's frames in
// order.
//
// Input: a first byte of options, then steps: an operation byte, a 2-byte
// length and that many bytes.
#include "fuzz/Fuzz.h"
#include "remote/protocol/tests/VoiceRig.h"

#include <QCoreApplication>

using namespace molvik;
using namespace std::chrono_literals;
using remote::RemoteVoice;

namespace {

void check(test::VoicePair& pair, std::optional<QByteArray>& token)
{
    for (const test::VoicePair::Message& m : pair.sentByHost) {
        FUZZ_CHECK(!m.audio && m.bytes.size() == RemoteVoice::kControlBytes);
        const int code = static_cast<unsigned char>(m.bytes[0]);
        FUZZ_CHECK(code >= 12 && code <= 17);
    }
    for (const test::VoicePair::Message& m : pair.sentByViewer) {
        if (m.audio) {
            FUZZ_CHECK(m.bytes.size() >= RemoteVoice::kMinAudioBytes && m.bytes.size() <= RemoteVoice::kMaxAudioBytes);
            continue;
        }
        FUZZ_CHECK(m.bytes.size() == RemoteVoice::kControlBytes);
        const int code = static_cast<unsigned char>(m.bytes[0]);
        FUZZ_CHECK((code >= 8 && code <= 11) || code == 15);
        if (code <= 11)
            token = m.bytes.sliced(1);
    }
    pair.sentByHost.clear();
    pair.sentByViewer.clear();
    for (RemoteVoice* side : {pair.viewer.get(), pair.host.get()}) {
        if (side->state() == RemoteVoice::State::off)
            FUZZ_CHECK(side->sequence() == 0 && !side->usesOpus());
    }
    FUZZ_CHECK(!pair.host->issue());
    if (pair.viewer->issue())
        FUZZ_CHECK(pair.viewer->state() == RemoteVoice::State::off);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    test::VoicePair pair(options & 1);
    pair.rendered = options & 2;
    pair.inputReady = options & 4;
    quint32 lastPlayed = 0;
    std::optional<QByteArray> lastToken;
    pair.host->pushOutput = [&](const QByteArray& frame) {
        FUZZ_CHECK(frame.size() == RemoteVoice::kFrameBytes);
        pair.played.push_back(0);
    };
    if (options & 8)
        pair.viewer->start(options & 16 ? std::optional<QStringList>({"MetaLeft"}) : std::nullopt);
    check(pair, lastToken);

    quint32 spoken = 0;
    fuzz::Steps steps(data + 1, size - 1);
    uint8_t op = 0;
    QByteArray bytes;
    while (steps.next(op, bytes)) {
        // The viewer's run token, once it has sent one, stands in for the
        // token bytes, to reach the paths behind the token check.
        QByteArray message = bytes;
        switch (op % 8) {
        case 0: pair.host->receive(message, false); break;
        case 1:
            if (lastToken && message.size() >= 16)
                message.replace(0, 16, *lastToken);
            pair.host->receive(message, true);
            break;
        case 2:
            if (lastToken && message.size() >= 17)
                message.replace(1, 16, *lastToken);
            pair.viewer->receive(message, false);
            break;
        case 3: pair.viewer->receive(message, true); break;
        case 4: pair.clock.advance(std::chrono::milliseconds(bytes.isEmpty() ? 20 : 10 * quint8(bytes[0]))); break;
        case 5: pair.flush(); break;
        case 6: pair.microphone->speak(++spoken); break;
        case 7:
            if (bytes.isEmpty() || bytes[0] & 1)
                pair.viewer->stop();
            else
                pair.host->interrupted();
            break;
        }
        QCoreApplication::sendPostedEvents();
        // Frames played in one run come in order.
        if (pair.host->state() == RemoteVoice::State::off)
            lastPlayed = 0;
        FUZZ_CHECK(pair.host->sequence() >= lastPlayed);
        lastPlayed = pair.host->sequence();
        check(pair, lastToken);
    }
    pair.viewer->disconnect();
    pair.host->disconnect();
    FUZZ_CHECK(!pair.viewer->active() && !pair.host->active());
    return 0;
}
