#include "remote/protocol/RemotePeer.h"

namespace molvik::remote {

PeerFactory unavailablePeers()
{
    return [](const PeerSetup&) -> PeerResult { return PeerFailure::unavailable; };
}

} // namespace molvik::remote
