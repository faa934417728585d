#pragma once

#include "platform/OneShot.h"
#include "remote/protocol/RemoteVoice.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QtEndian>

#include <deque>
#include <vector>

namespace molvik::test {

using remote::RemoteVoice;
using remote::RemoteVoiceSource;
using remote::VoiceSourceFailure;

// A microphone the test speaks into: each frame carries its number in its
// first four bytes. A held start waits until release().
class ScriptedMicrophone final : public RemoteVoiceSource {
public:
    int starts = 0;
    int stops = 0;
    bool hold = false;
    std::optional<VoiceSourceFailure> outcome;

    QCoro::Task<std::optional<VoiceSourceFailure>> start(OnFrame onFrame, OnFailure onFailure) override
    {
        ++starts;
        m_onFrame = std::move(onFrame);
        m_onFailure = std::move(onFailure);
        if (!hold)
            co_return outcome;
        OneShot<std::optional<VoiceSourceFailure>> answer;
        m_pending = answer;
        const std::optional<VoiceSourceFailure> result = co_await answer.wait();
        co_return result;
    }
    void stop() override
    {
        ++stops;
        m_onFrame = nullptr;
        m_onFailure = nullptr;
        if (m_pending)
            std::exchange(m_pending, std::nullopt)->settle(VoiceSourceFailure{std::nullopt, true, {}});
    }

    void release(std::optional<VoiceSourceFailure> result = std::nullopt)
    {
        if (m_pending)
            std::exchange(m_pending, std::nullopt)->settle(std::move(result));
    }
    bool running() const { return bool(m_onFrame); }
    // Frames are handed over as the pump would, then the posted hand-over runs.
    void speak(quint32 number)
    {
        hand(number);
        QCoreApplication::sendPostedEvents();
    }
    // Only the pump's side: the main thread has not taken it yet.
    void hand(quint32 number)
    {
        if (m_onFrame)
            m_onFrame(frame(number));
    }
    void fail()
    {
        if (m_onFailure)
            m_onFailure();
    }

    static QByteArray frame(quint32 number)
    {
        QByteArray bytes(RemoteVoice::kFrameBytes, '\0');
        qToLittleEndian(number, bytes.data());
        return bytes;
    }
    static quint32 number(const QByteArray& frame) { return qFromLittleEndian<quint32>(frame.constData()); }

private:
    OnFrame m_onFrame;
    OnFailure m_onFailure;
    std::optional<OneShot<std::optional<VoiceSourceFailure>>> m_pending;
};

// A codec whose packets name their frame: a 20 ms TOC byte and the frame's
// number, so the order of what is played shows.
class NumberingCodec final : public remote::RemoteSpeechCodec {
public:
    explicit NumberingCodec(bool encoding) : RemoteSpeechCodec(encoding) {}
    std::optional<QByteArray> process(QByteArrayView input) override
    {
        if (encoding()) {
            if (input.size() != RemoteVoice::kFrameBytes)
                return std::nullopt;
            return QByteArray(1, char(9 << 3)) + input.first(4).toByteArray();
        }
        if (input.size() != 5 || !isSpeechPacket(input))
            return std::nullopt;
        QByteArray frame(RemoteVoice::kFrameBytes, '\0');
        std::copy_n(input.data() + 1, 4, frame.data());
        return frame;
    }
};

// A viewer and a host joined by a link the test drives: what one side sends
// waits in its outbox until flush() delivers it.
struct VoicePair {
    struct Message {
        QByteArray bytes;
        bool audio = false;
    };

    ManualClock clock;
    ScriptedMicrophone* microphone = nullptr;
    std::unique_ptr<RemoteVoice> viewer;
    std::unique_ptr<RemoteVoice> host;
    std::deque<Message> toHost;
    std::deque<Message> toViewer;
    // Everything each side ever sent.
    std::vector<Message> sentByViewer;
    std::vector<Message> sentByHost;
    bool linkUp = true;
    bool viewerAuthorised = true;
    bool hostAuthorised = true;
    bool outputOpens = true;
    bool rendered = true;
    bool inputReady = true;
    int outputsBegun = 0;
    int outputsEnded = 0;
    std::function<void()> outputEnded;
    std::vector<quint32> played;
    std::vector<QStringList> pressed;

    explicit VoicePair(bool numbering = true)
    {
        auto mic = std::make_unique<ScriptedMicrophone>();
        microphone = mic.get();
        viewer = std::make_unique<RemoteVoice>(std::move(mic), clock);
        host = std::make_unique<RemoteVoice>(std::make_unique<ScriptedMicrophone>(), clock);
        host->host = true;
        if (numbering) {
            viewer->makeCodec = [](bool encoding) { return std::make_unique<NumberingCodec>(encoding); };
            host->makeCodec = viewer->makeCodec;
        }
        wire();
    }

    // What the session and the window owner set.
    void wire()
    {
        viewer->authorized = [this] { return viewerAuthorised; };
        host->authorized = [this] { return hostAuthorised; };
        viewer->send = [this](const QByteArray& bytes, bool audio) {
            if (!linkUp)
                return false;
            toHost.push_back({bytes, audio});
            sentByViewer.push_back({bytes, audio});
            return true;
        };
        host->send = [this](const QByteArray& bytes, bool audio) {
            if (!linkUp)
                return false;
            toViewer.push_back({bytes, audio});
            sentByHost.push_back({bytes, audio});
            return true;
        };
        viewer->trigger = [this](const QStringList& keys) { pressed.push_back(keys); };
        host->beginOutput = [this](std::function<void()> ended) {
            ++outputsBegun;
            outputEnded = std::move(ended);
            return outputOpens;
        };
        host->pushOutput = [this](const QByteArray& frame) { played.push_back(ScriptedMicrophone::number(frame)); };
        host->endOutput = [this] { ++outputsEnded; };
        host->outputHasRendered = [this] { return rendered; };
        host->pellucorInputReady = [this] { return inputReady; };
    }

    // Delivers both outboxes, answers included, until the link is quiet.
    void flush()
    {
        while (!toHost.empty() || !toViewer.empty()) {
            while (!toHost.empty()) {
                const Message m = toHost.front();
                toHost.pop_front();
                host->receive(m.bytes, m.audio);
            }
            while (!toViewer.empty()) {
                const Message m = toViewer.front();
                toViewer.pop_front();
                viewer->receive(m.bytes, m.audio);
            }
        }
    }

    // The viewer asks, the host opens its playback and the capture runs.
    void connect(const std::optional<QStringList>& keys = std::nullopt)
    {
        viewer->start(keys);
        flush();
    }

    static int code(const Message& m) { return m.audio ? -1 : static_cast<unsigned char>(m.bytes[0]); }
    static std::vector<int> codes(const std::vector<Message>& messages)
    {
        std::vector<int> out;
        for (const Message& m : messages)
            if (!m.audio)
                out.push_back(code(m));
        return out;
    }
};

} // namespace molvik::test
