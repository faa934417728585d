#include "remote/mac/LoginWindowHost.h"

#include "platform/Folders.h"

#include <cstdio>
#include <cstdlib>

namespace molvik {

void LoginWindowHost::run(const QString&, std::optional<int>)
{
    std::fputs("The sign-in screen host is not available on this system.\n", stderr);
    std::exit(1);
}

QString LoginWindowHost::report(const AppFolders& folders)
{
    return folders.applicationSupport + QStringLiteral("/Molvik/LoginWindowHost.json");
}

} // namespace molvik
