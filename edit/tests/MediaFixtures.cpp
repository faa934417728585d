/*
 * Makes small movies and damaged copies for the tests, and turns the edit engine's exceptions into
 * text that can be compared. The file makers return false on failure, so a test must check the
 * result before using the file.
 */
#include "edit/tests/MediaFixtures.h"

#include "edit/EditPlan.h"
#include "platform/media/MediaError.h"
#include "testsupport/media/MovieFacts.h"

#include <QFile>

namespace molvik::test {

bool makeClip(const QString& path, double seconds, const QStringList& options, const QString& size)
{
    QStringList arguments{"-f", "lavfi", "-i",
                          QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(seconds)};
    arguments << options;
    // A caller's own "-c:v" replaces this whole default, including the pixel format.
    if (!options.contains("-c:v"))
        arguments << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    arguments << path;
    return runFfmpeg(arguments);
}

bool rotated(const QString& path, const QString& to, int degrees)
{
    // Streams are copied, not encoded again: the stored pixels stay as they are and only the
    // track's rotation tag changes.
    return runFfmpeg({"-i", path, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(degrees), to});
}

// Exceptions of other types pass through to the test.
QString failure(const std::function<void()>& step)
{
    try {
        step();
    } catch (const EditIssue& issue) {
        return *issue.errorDescription;
    } catch (const EditCancelled&) {
        return QStringLiteral("cancelled");
    } catch (const MediaError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

bool truncate(const QString& path, const QString& to, double fraction)
{
    QFile in(path);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = in.readAll();
    // The size is rounded down: 1001 bytes at 0.5 leave 500.
    return out.write(bytes.left(qsizetype(double(bytes.size()) * fraction))) >= 0;
}

} // namespace molvik::test
