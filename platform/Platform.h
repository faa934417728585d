#pragma once

#include "platform/Folders.h"

namespace molvik {

class ActivationPolicy;
class Clock;
class UserDefaults;
class TerminationRequests;

// The ports the application runs on, chosen in one place (the app's
// backends for a real run, test doubles in tests). Not owned.
struct Platform {
    Clock* clock = nullptr;
    UserDefaults* defaults = nullptr;
    TerminationRequests* termination = nullptr;
    AppFolders folders;
    ActivationPolicy* activation = nullptr;
};

} // namespace molvik
