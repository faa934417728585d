/*
 * Plays a viewer and a host of the voice relay against each other through VoicePair, on a clock
 * the tests advance by hand. connect opens a run, which a 16-byte token identifies in the messages
 * of both sides; speak then has the viewer send a numbered frame, and the numbers the host plays
 * show what arrived. Messages for the host collect in toHost until flush delivers them, so a test
 * can first remove some to imitate a poor link. Results are read from the states, the issues and
 * the signal codes sent.
 */
#include "remote/protocol/tests/VoiceRig.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::ScriptedMicrophone;
using molvik::test::VoicePair;
using remote::MicrophoneCaptureError;
using remote::RemoteVoice;
using remote::VoiceSourceFailure;
using State = RemoteVoice::State;
using Signal = RemoteVoice::Signal;

namespace {

constexpr int code(Signal s)
{
    return int(s) + 8;
}

// Identifies a run. With the code byte in front it makes the 17 bytes of a control packet.
QByteArray token(char fill)
{
    return QByteArray(16, fill);
}

// A host whose playback is open for a PCM relay under token 'T'.
struct OpenHost : VoicePair {
    // The start goes straight to the host, without a viewer taking part; the answer waiting for
    // the viewer is thrown away, though sentByHost still records it.
    OpenHost()
    {
        host->receive(RemoteVoice::controlPacket(Signal::startPCM, token('T')), false);
        toViewer.clear();
    }
    // Token, sequence and payload: 16 + 4 + 640 bytes make 660 for one PCM frame.
    QByteArray audio(quint32 sequence, QByteArray payload = ScriptedMicrophone::frame(0)) const
    {
        return RemoteVoice::audioPacket(token('T'), sequence, payload);
    }
};

} // namespace

TEST(RemoteVoice, MalformedControlPacketsAreIgnored)
{
    struct Case {
        const char* what;
        QByteArray packet;
    };
    // Each packet breaks one of two rules: a length of 17 bytes and a code from 8 to 17.
    const Case cases[] = {
        {"16 bytes", QByteArray(1, char(8)) + QByteArray(15, 'T')},
        {"18 bytes", QByteArray(1, char(8)) + QByteArray(17, 'T')},
        {"code 7", QByteArray(1, char(7)) + token('T')},
        {"code 18", QByteArray(1, char(18)) + token('T')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoicePair pair;
        pair.host->receive(c.packet, false);
        EXPECT_EQ(pair.host->state(), State::off);
        EXPECT_TRUE(pair.sentByHost.empty());
        EXPECT_EQ(pair.outputsBegun, 0);
    }
    VoicePair unauthorised;
    unauthorised.hostAuthorised = false;
    unauthorised.host->receive(RemoteVoice::controlPacket(Signal::startPCM, token('T')), false);
    EXPECT_TRUE(unauthorised.sentByHost.empty()) << "nothing is answered while voice is not allowed";
}

TEST(RemoteVoice, BadAudioLeavesTheSequenceAlone)
{
    OpenHost pair;
    // The first packet accepted need not be number 1: 5 is taken as it stands, and later ones are
    // compared with it.
    pair.host->receive(pair.audio(5), true);
    ASSERT_EQ(pair.host->sequence(), 5u);
    ASSERT_EQ(pair.played, std::vector<quint32>{0});

    struct Case {
        const char* what;
        QByteArray message;
    };
    // Packets bad for another reason carry 9, newer than 5, so that their age cannot be what
    // rejects them. If one of them moved the sequence to 9, genuine packets 6 to 9 would then be
    // dropped as old.
    const Case cases[] = {
        {"20 bytes", pair.audio(9, {})},
        {"661 bytes", pair.audio(9, ScriptedMicrophone::frame(0) + 'x')},
        {"another token", RemoteVoice::audioPacket(token('U'), 9, ScriptedMicrophone::frame(0))},
        {"the same sequence", pair.audio(5)},
        {"an older sequence", pair.audio(4)},
        {"639 bytes of PCM", pair.audio(9, ScriptedMicrophone::frame(0).first(639))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pair.host->receive(c.message, true);
        EXPECT_EQ(pair.host->sequence(), 5u);
        EXPECT_EQ(pair.played.size(), 1u);
    }
    EXPECT_EQ(pair.host->state(), State::receiving);
}

TEST(RemoteVoice, ACarriedPacketFillsAGapAndALatePacketIsDropped)
{
    VoicePair pair;
    pair.connect();
    ASSERT_TRUE(pair.host->usesOpus());
    ASSERT_TRUE(pair.microphone->running());
    for (quint32 n = 1; n <= 4; ++n) {
        pair.microphone->speak(n);
        pair.clock.advance(20ms);
    }
    // The link loses 3 and brings it last.
    ASSERT_EQ(pair.toHost.size(), 4u);
    const VoicePair::Message third = pair.toHost[2];
    pair.toHost.erase(pair.toHost.begin() + 2);
    // 1, 2 and 4 arrive; frame 3 comes out of packet 4, which carries it as the previous one, and
    // is played before 4.
    pair.flush();
    EXPECT_EQ(pair.played, (std::vector<quint32>{1, 2, 3, 4}));
    // Its sequence, 3, now lies behind 4, so frame 3 is not played twice.
    pair.host->receive(third.bytes, true);
    EXPECT_EQ(pair.played, (std::vector<quint32>{1, 2, 3, 4}));

    // A previous packet older than 45 ms is not carried.
    pair.clock.advance(45ms);
    // Frame 4 is 65 ms old here: 20 ms from the loop and 45 ms more.
    pair.microphone->speak(5);
    const QByteArray payload = pair.toHost.back().bytes.sliced(RemoteVoice::kAudioHeaderBytes);
    EXPECT_EQ(payload.first(2), QByteArray(2, '\0'));
}

TEST(RemoteVoice, TheViewersDeadlines)
{
    // Checks both sides of a limit, counted from the moment of the call: still running 1 ms before
    // it, off exactly at it, with the stop already sent.
    const auto atLimit = [](VoicePair& pair, Duration limit, const QString& issue) {
        pair.clock.advance(limit - 1ms);
        EXPECT_NE(pair.viewer->state(), State::off);
        pair.clock.advance(1ms);
        EXPECT_EQ(pair.viewer->state(), State::off);
        EXPECT_EQ(pair.viewer->issue(), issue);
        EXPECT_EQ(VoicePair::code(pair.sentByViewer.back()), code(Signal::stop)) << "the host hears of it";
    };
    {
        SCOPED_TRACE("no answer");
        VoicePair pair;
        pair.viewer->start(std::nullopt);
        atLimit(pair, 5s, RemoteVoice::kNoResponse);
    }
    {
        SCOPED_TRACE("the capture does not start");
        VoicePair pair;
        // The microphone neither starts nor fails. The viewer's 28 s run out before the 30 s the
        // host waits for audio, so the viewer ends such a run itself and can name the reason.
        pair.microphone->hold = true;
        pair.connect();
        EXPECT_TRUE(pair.viewer->awaitingMicPermission());
        atLimit(pair, 28s, RemoteVoice::kTimedOut);
        EXPECT_FALSE(pair.viewer->awaitingMicPermission());
    }
    {
        SCOPED_TRACE("no first receipt");
        VoicePair pair;
        // The host takes the frame but sends no receipt while rendered is off, so the 3 s for the
        // first receipt run out.
        pair.rendered = false;
        pair.connect();
        pair.microphone->speak(1);
        pair.flush();
        atLimit(pair, 3s, RemoteVoice::kTimedOut);
    }
    {
        SCOPED_TRACE("receipts stop");
        VoicePair pair;
        pair.connect();
        // Ten seconds of speech outlast the 3 s limit several times over, which works only if
        // receipts restart it.
        for (int i = 0; i < 10; ++i) {
            pair.microphone->speak(quint32(i + 1));
            pair.flush();
            pair.clock.advance(1s);
        }
        ASSERT_EQ(pair.viewer->state(), State::sending) << "each receipt moves the deadline on";
        pair.linkUp = false;
        pair.microphone->speak(99);
        EXPECT_EQ(pair.viewer->issue(), RemoteVoice::kStopped) << "a refused audio packet interrupts";
    }
    {
        SCOPED_TRACE("the host goes quiet");
        VoicePair pair;
        pair.connect();
        pair.microphone->speak(1);
        pair.flush();
        ASSERT_EQ(pair.viewer->state(), State::sending);
        pair.toHost.clear();
        // Frame 2 leaves the viewer but is removed before the host sees it, so the receipt for
        // frame 1 stays the last.
        pair.microphone->speak(2);
        pair.toHost.clear();
        atLimit(pair, 3s, RemoteVoice::kTimedOut);
    }
}

TEST(RemoteVoice, TheHostsDeadlines)
{
    {
        SCOPED_TRACE("no audio after the start");
        VoicePair pair;
        pair.connect();
        pair.toHost.clear();
        pair.clock.advance(30s - 1ms);
        EXPECT_EQ(pair.host->state(), State::connecting);
        pair.clock.advance(1ms);
        EXPECT_EQ(pair.host->state(), State::off);
        EXPECT_EQ(VoicePair::code(pair.sentByHost.back()), code(Signal::stop));
        EXPECT_EQ(pair.outputsEnded, 1);
        EXPECT_EQ(pair.host->issue(), std::nullopt) << "the host shows nothing";
    }
    {
        SCOPED_TRACE("receipts");
        OpenHost pair;
        // Frames come at 0, 599 and 600 ms: the first and third get a receipt, the second is 1 ms
        // too early.
        pair.host->receive(pair.audio(1), true);
        pair.clock.advance(599ms);
        pair.host->receive(pair.audio(2), true);
        pair.clock.advance(1ms);
        pair.host->receive(pair.audio(3), true);
        EXPECT_EQ(VoicePair::codes(pair.sentByHost),
                  (std::vector<int>{code(Signal::readyPCM), code(Signal::heard), code(Signal::heard)}))
            << "at most one receipt in 0.6 s";
        // The 3 s count from the last audio, at 600 ms, not from the start of the run.
        pair.clock.advance(3s - 1ms);
        EXPECT_EQ(pair.host->state(), State::receiving);
        pair.clock.advance(1ms);
        EXPECT_EQ(pair.host->state(), State::off);
    }
}

TEST(RemoteVoice, TheFirstReceiptSwitchesToSendingAndPressesTheKeysOnce)
{
    VoicePair pair;
    pair.inputReady = true;
    pair.connect(QStringList{"MetaLeft", "Space"});
    EXPECT_EQ(VoicePair::code(pair.sentByViewer.front()), code(Signal::startOpusKeys));
    // The token is cut from the viewer's own start packet, so the receipt belongs to this run and
    // only its early arrival can make it ineffective.
    pair.viewer->receive(RemoteVoice::controlPacket(Signal::heard, pair.sentByViewer.front().bytes.sliced(1)), false);
    EXPECT_EQ(pair.viewer->state(), State::connecting) << "a receipt before any audio changes nothing";
    // The frames are a second apart, beyond the 0.6 s receipt spacing, so several receipts come in
    // and only the first may press the keys.
    for (quint32 n = 1; n <= 3; ++n) {
        pair.microphone->speak(n);
        pair.flush();
        pair.clock.advance(1s);
    }
    EXPECT_EQ(pair.viewer->state(), State::sending);
    EXPECT_EQ(pair.pressed, (std::vector<QStringList>{{"MetaLeft", "Space"}}));
}

TEST(RemoteVoice, TheHostRefusesWhatItCannotPlay)
{
    {
        SCOPED_TRACE("no playback hooks");
        VoicePair pair;
        // Without a way to close the playback the host refuses the start, as if it had no virtual
        // microphone.
        pair.host->endOutput = nullptr;
        pair.connect();
        EXPECT_EQ(VoicePair::codes(pair.sentByHost), std::vector<int>{code(Signal::noMicrophone)});
        EXPECT_EQ(pair.viewer->issue(), RemoteVoice::kNoVirtualMicrophone);
        EXPECT_EQ(pair.viewer->state(), State::off);
    }
    {
        SCOPED_TRACE("the playback does not open");
        VoicePair pair;
        pair.outputOpens = false;
        pair.connect();
        EXPECT_EQ(VoicePair::codes(pair.sentByHost), std::vector<int>{code(Signal::noMicrophone)});
        EXPECT_EQ(pair.host->state(), State::off);
    }
    {
        SCOPED_TRACE("a shortcut without the virtual microphone as input");
        VoicePair pair;
        pair.inputReady = false;
        pair.connect(QStringList{"MetaLeft"});
        // The playback is opened before the input is checked, so the refusal has to undo it.
        EXPECT_EQ(VoicePair::codes(pair.sentByHost), std::vector<int>{code(Signal::inputNotSelected)});
        EXPECT_EQ(pair.outputsEnded, 1) << "the playback opened for it is closed";
        EXPECT_EQ(pair.viewer->issue(), RemoteVoice::kInputNotSelected);
    }
    {
        SCOPED_TRACE("the same host without a shortcut");
        VoicePair pair;
        pair.inputReady = false;
        pair.connect();
        pair.microphone->speak(1);
        pair.flush();
        EXPECT_EQ(pair.played, std::vector<quint32>{1});
        EXPECT_EQ(pair.viewer->state(), State::sending);
    }
    {
        SCOPED_TRACE("the input changes while a shortcut is in use");
        VoicePair pair;
        pair.connect(QStringList{"MetaLeft"});
        pair.microphone->speak(1);
        pair.flush();
        pair.inputReady = false;
        pair.clock.advance(1s);
        pair.microphone->speak(2);
        pair.flush();
        EXPECT_EQ(VoicePair::code(pair.sentByHost.back()), code(Signal::inputNotSelected));
        EXPECT_EQ(pair.viewer->issue(), RemoteVoice::kInputNotSelected);
    }
    {
        SCOPED_TRACE("the playback ends by itself");
        VoicePair pair;
        pair.connect();
        // Copied so that it can be called a second time after the run is over. The two messages
        // counted below are the ready answer and the one that ended the run.
        std::function<void()> ended = pair.outputEnded;
        ended();
        pair.flush();
        EXPECT_EQ(pair.host->state(), State::off);
        EXPECT_EQ(pair.viewer->issue(), RemoteVoice::kNoVirtualMicrophone);
        ended();
        EXPECT_EQ(VoicePair::codes(pair.sentByHost).size(), 2u) << "a late callback of the old run does nothing";
    }
}

TEST(RemoteVoice, OneRunAtATimeOnEachSide)
{
    VoicePair pair;
    pair.connect();
    const QByteArray runToken = pair.sentByViewer.front().bytes.sliced(1);
    const size_t answers = pair.sentByHost.size();
    pair.host->receive(RemoteVoice::controlPacket(Signal::startPCM, token('X')), false);
    EXPECT_EQ(pair.sentByHost.size(), answers) << "a start while active gets no answer";
    // This ready carries the right token, so it is ignored for being the second, not for belonging
    // to another run.
    pair.viewer->receive(RemoteVoice::controlPacket(Signal::readyPCM, runToken), false);
    EXPECT_EQ(pair.microphone->starts, 1) << "a second ready starts no second capture";

    const size_t sent = pair.sentByViewer.size();
    pair.viewer->start(std::nullopt);
    pair.host->start(std::nullopt);
    EXPECT_EQ(pair.sentByViewer.size(), sent);
    EXPECT_TRUE(pair.sentByHost.size() == answers);

    VoicePair refused;
    refused.viewerAuthorised = false;
    refused.viewer->start(std::nullopt);
    EXPECT_EQ(refused.viewer->state(), State::off);
    EXPECT_TRUE(refused.sentByViewer.empty());
}

TEST(RemoteVoice, EitherSideFallsBackToPCM)
{
    struct Case {
        const char* what;
        bool encoder;
        bool decoder;
        int asked;
        int answered;
    };
    // Without an encoder the viewer asks for PCM from the outset. Without a decoder the host
    // answers an Opus request with readyPCM, and the viewer must follow the answer rather than its
    // own request.
    for (const Case& c : {Case{"no encoder", false, true, code(Signal::startPCM), code(Signal::readyPCM)},
                          Case{"no decoder", true, false, code(Signal::startOpus), code(Signal::readyPCM)}}) {
        SCOPED_TRACE(c.what);
        VoicePair pair;
        if (!c.encoder)
            pair.viewer->makeCodec = [](bool) { return nullptr; };
        if (!c.decoder)
            pair.host->makeCodec = [](bool) { return nullptr; };
        pair.connect();
        EXPECT_EQ(VoicePair::codes(pair.sentByViewer).front(), c.asked);
        EXPECT_EQ(VoicePair::codes(pair.sentByHost).front(), c.answered);
        pair.microphone->speak(7);
        EXPECT_EQ(pair.toHost.back().bytes.size(), 660) << "PCM goes as it is";
        pair.flush();
        EXPECT_EQ(pair.played, std::vector<quint32>{7});
    }
}

TEST(RemoteVoice, StopsThatCouldNotBeSentGoOnceTheLinkRecovers)
{
    VoicePair idle;
    idle.viewer->stop();
    EXPECT_TRUE(idle.sentByViewer.empty()) << "nothing to stop";

    VoicePair pair;
    pair.connect();
    const QByteArray runToken = pair.sentByViewer.front().bytes.sliced(1);
    pair.linkUp = false;
    pair.viewer->stop();
    EXPECT_TRUE(pair.viewer->hasPendingStop());
    pair.linkUp = true;
    // The first call sends the stop held back, the second finds nothing left.
    pair.viewer->recovered();
    pair.viewer->recovered();
    EXPECT_EQ(pair.sentByViewer.back().bytes, RemoteVoice::controlPacket(Signal::stop, runToken));
    EXPECT_EQ(VoicePair::codes(pair.sentByViewer),
              (std::vector<int>{code(Signal::startOpus), code(Signal::stop)}))
        << "sent once";

    VoicePair dropped;
    dropped.connect();
    dropped.linkUp = false;
    dropped.viewer->stop();
    // disconnect discards the pending stop, so a recovered link must not send it late.
    dropped.viewer->disconnect();
    dropped.linkUp = true;
    dropped.viewer->recovered();
    EXPECT_EQ(VoicePair::codes(dropped.sentByViewer), std::vector<int>{code(Signal::startOpus)});
    EXPECT_FALSE(dropped.viewer->send) << "the relay is disarmed";
}

TEST(RemoteVoice, EveryRunStartsItsSequenceAtOne)
{
    VoicePair pair;
    for (int run = 0; run < 2; ++run) {
        pair.connect();
        pair.microphone->speak(1);
        ASSERT_FALSE(pair.toHost.empty());
        const QByteArray first = pair.toHost.back().bytes;
        EXPECT_EQ(qFromBigEndian<quint32>(first.constData() + 16), 1u);
        pair.flush();
        pair.viewer->stop();
        // Delivers the stop; a host still active would ignore the start of the next run.
        pair.flush();
        EXPECT_EQ(pair.host->state(), State::off);
    }
    // The second 1 is played only because the new run forgets the old sequence; otherwise it would
    // be dropped as a repeat.
    EXPECT_EQ(pair.played, (std::vector<quint32>{1, 1}));
}

TEST(RemoteVoice, StaleFramesAndCaptureFailures)
{
    {
        SCOPED_TRACE("a frame older than 0.12 s is dropped");
        VoicePair pair;
        pair.connect();
        // hand leaves the frame waiting as a posted event until sendPostedEvents, so the clock can
        // age it in between: at 120 ms it is dropped, at 119 ms it still goes.
        pair.microphone->hand(1);
        pair.clock.advance(120ms);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(pair.toHost.empty());
        pair.microphone->hand(2);
        pair.clock.advance(119ms);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(pair.toHost.size(), 1u);
    }
    {
        SCOPED_TRACE("the capture stops by itself");
        VoicePair pair;
        pair.connect();
        pair.microphone->fail();
        EXPECT_EQ(pair.viewer->state(), State::off);
        EXPECT_EQ(pair.viewer->issue(), RemoteVoice::kChanged);
        EXPECT_EQ(pair.microphone->stops, 1);
    }
    struct Case {
        const char* what;
        VoiceSourceFailure failure;
        QString issue;
    };
    // The three known errors have texts of their own; the sound server's words are not shown, and
    // a general message takes their place.
    const Case cases[] = {
        {"busy", {MicrophoneCaptureError::busy, false, {}}, "Another recording is in progress."},
        {"denied", {MicrophoneCaptureError::denied, false, {}}, "Allow microphone access for Molvik to send your voice."},
        {"unavailable", {MicrophoneCaptureError::unavailable, false, {}},
         "The microphone isn’t available. Check the audio input and try again."},
        {"the sound server's reason", {std::nullopt, false, "Connection refused"}, RemoteVoice::kCouldNotStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoicePair pair;
        pair.microphone->outcome = c.failure;
        pair.connect();
        EXPECT_EQ(pair.viewer->state(), State::off);
        EXPECT_EQ(pair.viewer->issue(), c.issue);
    }
}
