#include "voice/LocalWhisper.h"

namespace molvik {

bool LocalWhisper::usesPack(const QString&, bool)
{
    return false;
}

} // namespace molvik
