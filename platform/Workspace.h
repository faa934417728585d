#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace molvik {

// Calls changed on the main thread each time the desktop switches to another
// workspace, for as long as the returned object lives. Null where the window
// system tells nothing of workspaces.
std::unique_ptr<QObject> watchWorkspace(std::function<void()> changed);

} // namespace molvik
