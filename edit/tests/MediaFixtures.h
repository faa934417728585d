#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace molvik::test {

// Small movies made by the ffmpeg command for the media tests.
// A moving test picture (H.264, 30 fps) of this length, with extra output
// options (a sound input is "-f lavfi -i sine=..." placed before them).
bool makeClip(const QString& path, double seconds, const QStringList& options = {}, const QString& size = "160x120");
// A copy of a movie whose video track says to turn it by degrees
// (counter-clockwise) when shown.
bool rotated(const QString& path, const QString& to, int degrees);
// How a step of the edit engine failed: an EditIssue's or MediaError's
// sentence, "cancelled", or empty when it did not.
QString failure(const std::function<void()>& step);
// The file cut to its first fraction of bytes.
bool truncate(const QString& path, const QString& to, double fraction);

} // namespace molvik::test
