#include "app/Backends.h"

#include "platform/linux/JsonFileDefaults.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/UnixSignals.h"
#include "platform/linux/WindowActivation.h"

namespace molvik {

struct Backends::Owned {
    AppFolders folders = AppFolders::fromEnvironment();
    SystemClock clock;
    JsonFileDefaults defaults{folders.defaultsFile()};
    UnixSignals termination;
    WindowActivation activation;
};

Backends::Backends() : m_owned(std::make_unique<Owned>()) {}
Backends::~Backends() = default;

Platform Backends::platform() const
{
    return Platform{&m_owned->clock, &m_owned->defaults, &m_owned->termination, m_owned->folders, &m_owned->activation};
}

} // namespace molvik
