#pragma once

#include <QString>

namespace molvik {

// The dictation hold key as texts name it ("Hold Right Ctrl to dictate").
// The right Ctrl key until the hold key becomes a setting; every text that
// names the key asks here, so a chosen key reads the same everywhere.
QString holdKeyLabel();

} // namespace molvik
