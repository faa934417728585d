/*
 * Supplies the answers for when there is no link to work with: a factory that refuses each setup
 * and a quality sample without figures.
 */
#include "remote/protocol/RemotePeer.h"

#include "remote/protocol/RemoteQuality.h"

namespace molvik::remote {

PeerFactory unavailablePeers()
{
    return [](const PeerSetup&) -> PeerResult { return PeerFailure::unavailable; };
}

QCoro::Task<std::optional<RemoteQuality>> RemotePeer::sampleQuality()
{
    co_return std::nullopt;
}

} // namespace molvik::remote
