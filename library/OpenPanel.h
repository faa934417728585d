#pragma once

#include <QString>

#include <optional>

namespace molvik {

// The modal chooser of a picture or movie to import (PNG, JPEG, QuickTime,
// MPEG-4), one file at a time; none when the user cancels.
std::optional<QString> chooseImport();

} // namespace molvik
