#pragma once

#include <functional>

namespace molvik {

class Clock;
class DesktopApps;
class FileManager;
class Notifications;
class PermissionSource;
class ProcessTable;
class Thermal;
class UserDefaults;

// The system the Activity tool reads; a missing part reads as nothing.
struct ActivitySystem {
    Clock* clock = nullptr;
    UserDefaults* defaults = nullptr;
    Notifications* notifications = nullptr;
    PermissionSource* permissions = nullptr;
    ProcessTable* processes = nullptr;
    DesktopApps* apps = nullptr;
    Thermal* thermal = nullptr;
    FileManager* files = nullptr; // the Storage page's file-manager actions
    // The active processor cores; the machine's when unset.
    std::function<int()> cores;
};

} // namespace molvik
