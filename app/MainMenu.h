#pragma once

#include "app/StatusMenu.h"

namespace molvik {

// One top-level menu of the main window's menu bar.
struct MenuSection {
    QString title;
    MenuItems items;
    bool operator==(const MenuSection&) const = default;
};

struct MainMenuState {
    std::set<Page> tools;
    // The remote role "Control" is enabled; absent without a model, which
    // reads as enabled.
    std::optional<bool> controlRole;
    bool updatesAvailable = false;
};

// The menu bar: the application menu "Molvik", "Edit" and "Window".
QList<MenuSection> applicationMenu(const MainMenuState& state);

} // namespace molvik
