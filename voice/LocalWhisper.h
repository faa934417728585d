#pragma once

#include <QString>

namespace molvik {

// The speech helper program that transcribes takes on this machine.
struct LocalWhisper {
    // Whether a take in that language goes to the helper. The helper is not
    // installed here, so no language does.
    static bool usesPack(const QString& localeID, bool prefer);
};

} // namespace molvik
