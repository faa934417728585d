#include "platform/HoldKey.h"

namespace molvik {

QString holdKeyLabel()
{
    return QStringLiteral("Right Ctrl");
}

} // namespace molvik
