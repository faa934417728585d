/*
 * Asks the user for one local file through a modal dialog that starts in the movies folder, and
 * returns its path or nothing. The movie chooser also checks the extension of the result.
 */
#include "library/OpenPanel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace molvik {

std::optional<QString> chooseImport()
{
    // Both spellings are listed because some systems match the patterns with regard to case.
    const QString filter = QStringLiteral("Pictures and movies (*.png *.jpg *.jpeg *.mov *.mp4 *.PNG *.JPG *.JPEG "
                                          "*.MOV *.MP4)");
    const QString start = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Import"), start, filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

bool isQuickTimeOrMpeg4(const QString& path)
{
    static const QStringList kinds{QStringLiteral("mov"), QStringLiteral("qt"), QStringLiteral("mp4"),
                                   QStringLiteral("mpeg4")};
    // Only the part after the last dot counts, in either case: "a.b.MOV" gives "mov". The file
    // itself is not opened.
    return kinds.contains(QFileInfo(path).suffix().toLower());
}

std::optional<QString> chooseMovie(const QString& title)
{
    const QString filter = QStringLiteral("QuickTime and MPEG-4 movies (*.mov *.qt *.mp4 *.mpeg4 *.MOV *.QT *.MP4 "
                                          "*.MPEG4)");
    const QString start = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, title, start, filter);
    // A typed name gets past the filter.
    if (chosen.isEmpty() || !isQuickTimeOrMpeg4(chosen))
        return std::nullopt;
    return chosen;
}

} // namespace molvik
