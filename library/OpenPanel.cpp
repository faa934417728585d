#include "library/OpenPanel.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace molvik {

std::optional<QString> chooseImport()
{
    const QString filter = QStringLiteral("Pictures and movies (*.png *.jpg *.jpeg *.mov *.mp4 *.PNG *.JPG *.JPEG "
                                          "*.MOV *.MP4)");
    const QString start = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Import"), start, filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace molvik
