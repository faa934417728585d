#pragma once

#include <initializer_list>

namespace molvik::names {

// Linux's own background work by process name, in the kernel's short form
// (at most 15 characters, what a listing prints when the full name cannot be
// read) and, where that is cut, in full. Each group is one row of the tables
// that describe, title and advise on processes.
using Names = std::initializer_list<const char*>;

// The display server and the session's compositor and shell.
constexpr Names display{"Xorg",        "Xwayland", "gnome-shell", "kwin_wayland", "kwin_x11", "plasmashell",
                        "mutter",      "cinnamon", "muffin",      "xfwm4",        "marco",    "budgie-wm",
                        "sway",        "Hyprland", "weston"};
// The sound server and its session manager.
constexpr Names sound{"pipewire", "pipewire-pulse", "wireplumber", "pulseaudio"};
// The desktop's file indexers.
constexpr Names indexers{"tracker-miner-f", "tracker-miner-fs-3", "tracker-extract", "tracker-extract-3",
                         "localsearch-3",   "baloo_file",         "baloo_file_extr", "baloo_file_extractor"};
// The system's logs.
constexpr Names logs{"systemd-journal", "systemd-journald", "rsyslogd"};
// Package managers and update services.
constexpr Names updates{"packagekitd", "unattended-upgr", "unattended-upgrades", "apt",           "apt-get",
                        "dpkg",        "dnf",             "fwupd",               "gnome-software", "update-notifier",
                        "plasma-discover"};
// Snap and Flatpak helpers and the portals of sandboxed apps.
constexpr Names sandboxes{"snapd",          "snap-store",      "flatpak-system-", "flatpak-system-helper",
                          "flatpak-session-", "flatpak-portal", "xdg-desktop-por", "xdg-desktop-portal"};
constexpr Names thumbnails{"tumblerd"};
constexpr Names crashes{"systemd-coredum", "systemd-coredump"};
constexpr Names power{"upowerd", "power-profiles-", "power-profiles-daemon", "thermald"};
constexpr Names messages{"dbus-daemon", "dbus-broker"};
// Browsers' helper processes.
constexpr Names webContent{"Isolated Web Co", "Web Content", "WebKitWebProces", "WebKitWebProcess"};
constexpr Names webNetwork{"Socket Process", "WebKitNetworkPr", "WebKitNetworkProcess"};
// Compilers, assemblers and linkers whose parents are traced to a project;
// grouping treats rustc as one too.
constexpr Names buildTools{"swift-frontend", "swift-driver", "swiftc", "swift",   "swift-build", "swift-test",
                           "swift-package",  "clang",        "clang++", "cc1",    "cc1plus",     "gcc",
                           "g++",            "ld",           "ld.lld",  "ld.gold", "mold",       "collect2",
                           "as"};
constexpr Names compilers{"swift-frontend", "swift-driver", "clang", "clang++", "cc1", "cc1plus", "gcc", "g++", "rustc"};
constexpr Names molvik{"molvik", "molvik-speech"};

// Processes whose children are the system's services rather than the
// user's programs: the service managers and the display managers' session
// starters.
constexpr Names serviceParents{"systemd",     "gdm-x-session",   "gdm-wayland-ses", "lightdm",
                               "sddm-helper", "gnome-session-b", "xinit"};

} // namespace molvik::names
