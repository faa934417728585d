#include "platform/linux/FreedesktopTrash.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace molvik {

bool FreedesktopTrash::moveToTrash(const QString& path, QString* error)
{
    // Without an existing data home Qt falls back to a trash in the working
    // folder; make sure the home trash can be set up.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty() && !QFileInfo::exists(dataHome))
        ensureFolder(dataHome, kOwnerOnlyFolder);

    QFile file(path);
    if (file.moveToTrash())
        return true;
    if (error) {
        const QString reason = file.errorString();
        *error = QStringLiteral("“%1” couldn’t be moved to the Trash.").arg(QFileInfo(path).fileName());
        if (!reason.isEmpty())
            *error += QLatin1Char(' ') + reason + QLatin1Char('.');
    }
    return false;
}

} // namespace molvik
