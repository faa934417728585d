#pragma once

#include <QString>

#include <optional>

namespace molvik {

// The modal chooser of a picture or movie to import (PNG, JPEG, QuickTime,
// MPEG-4), one file at a time; none when the user cancels.
std::optional<QString> chooseImport();

// The modal chooser of one QuickTime or MPEG-4 movie, under the given
// title; none when the user cancels or names another kind of file.
std::optional<QString> chooseMovie(const QString& title);
// Whether a file's name makes it a QuickTime or MPEG-4 movie.
bool isQuickTimeOrMpeg4(const QString& path);

} // namespace molvik
