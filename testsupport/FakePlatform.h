#pragma once

#include "platform/Platform.h"
#include "platform/Termination.h"
#include "platform/UserDefaults.h"
#include "testsupport/FakeActivationPolicy.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

namespace molvik::test {

// Test doubles for every port, with folders in a private temporary folder.
struct FakePlatform {
    ManualClock clock;
    MemoryDefaults defaults;
    TerminationRequests termination;
    TempFolder temp;
    FakeActivationPolicy activation;

    Platform platform()
    {
        return Platform{&clock, &defaults, &termination, temp.folders(), &activation};
    }
};

} // namespace molvik::test
