#pragma once

#include "platform/FileManager.h"

#include <QCoroTask>
#include <QUrl>

namespace molvik {

// Opens a URL with the desktop's default handler of its scheme (for smb, the
// file manager, whose GIO backend mounts the share) and waits for the launch.
QCoro::Task<FileManager::Opened> openWithSchemeHandler(QUrl url);

} // namespace molvik
