#include "remote/protocol/RemoteVoice.h"

namespace molvik::remote {

RemoteVoice::RemoteVoice(std::unique_ptr<RemoteMicrophoneCapture> source, QObject* parent)
    : Observable(parent), m_source(source ? std::move(source) : std::make_unique<RemoteMicrophoneCapture>())
{
}

void RemoteVoice::receive(const QByteArray&, bool)
{
    // No relay runs here: nothing received is played or answered, so a peer
    // never hears that its voice arrived.
}

void RemoteVoice::start(const std::optional<QStringList>&)
{
    // No relay starts here: the state stays off.
}

void RemoteVoice::stop()
{
    // Without a started relay there is no token to send a stop with, and
    // nothing to reset.
}

void RemoteVoice::interrupted()
{
    // The relay is always off.
}

void RemoteVoice::recovered()
{
    // No stop can be pending.
}

void RemoteVoice::disconnect()
{
    send = nullptr;
    authorized = [] { return false; };
    trigger = [](const QStringList&) {};
    clearIssue();
}

} // namespace molvik::remote
