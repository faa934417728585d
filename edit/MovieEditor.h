#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

namespace molvik {

// Measuring and rendering movies for the edit engine; keeps nothing between
// calls.
namespace MovieEditor {

inline const QString kNotLocal = QStringLiteral("Select a local video.");
inline const QString kNoVideo = QStringLiteral("This file has no video track.");
inline const QString kLength = QStringLiteral("Choose a video between one second and two hours long.");

// The length in seconds of the first video track (fragments counted),
// between 1 and 7200. Throws EditIssue, or the file's MediaError as it is.
// Blocking.
double durationNow(const QUrl& url);
// The same off the main thread.
QCoro::Task<double> duration(QUrl url);

} // namespace MovieEditor
} // namespace molvik
