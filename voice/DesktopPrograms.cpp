/*
 * Sorts Linux programs into terminals, code editors, chat and mail by looking their names up in
 * fixed lists. kindOf() classes one name, trying it whole and then by the last part of a
 * reverse-domain id. kindAmong() splits a longer name into words, classes each through kindOf()
 * and ranks the results. Comparison is exact and case-sensitive, so callers pass lower-cased
 * names.
 */
#include "voice/DesktopPrograms.h"

#include <QString>
#include <QStringList>

#include <array>
#include <utility>

namespace molvik::programs {

namespace {

// Whole names only: short ones such as "st" or "foot" would match unrelated
// names as substrings.
constexpr std::array kTerminals = {
    "xterm", "uxterm", "rxvt", "urxvt", "rxvt-unicode", "konsole", "yakuake", "guake", "tilda",
    "tilix", "terminator", "terminology", "sakura", "foot", "footclient", "st", "st-256color",
    "kgx", "cool-retro-term", "eterm", "aterm", "mlterm", "contour", "rio", "zutty", "blackbox",
    "ptyxis", "roxterm", "cosmic-term", "kitty", "alacritty", "wezterm", "wezterm-gui", "ghostty",
    "gnome-terminal", "gnome-terminal-server", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal",
    "deepin-terminal", "terminal",
};

// Last parts of desktop ids are listed too: an id ending in ".builder" is looked up here as
// "builder".
constexpr std::array kCodeEditors = {
    "code", "code-oss", "codium", "vscodium", "code-insiders", "cursor", "windsurf", "sublime_text", "subl",
    "sublime-text", "zed", "zeditor", "lapce", "kate", "kdevelop", "qtcreator", "geany", "gnome-builder",
    "builder", "emacs", "gvim", "vim", "nvim", "neovide", "idea", "pycharm", "clion", "webstorm", "goland",
    "rider", "phpstorm", "rubymine", "android-studio", "jetbrains-idea", "jetbrains-pycharm", "jetbrains-clion",
};

constexpr std::array kChat = {
    "slack", "discord", "telegram-desktop", "telegramdesktop", "signal", "signal-desktop", "element",
    "element-desktop", "fractal", "hexchat", "pidgin", "polari", "quassel", "konversation", "whatsapp-for-linux",
    "teams-for-linux", "zulip", "mattermost", "mattermost-desktop", "rocket.chat", "nheko", "neochat", "dino",
    "gajim", "kaidan", "tokodon", "chatterino", "revolt",
};

// Word processors share this list, so "libreoffice-writer" gets Kind::mail.
constexpr std::array kMail = {
    "thunderbird", "betterbird", "evolution", "geary", "kmail", "kmail2", "claws-mail", "mailspring", "balsa",
    "sylpheed", "trojita", "libreoffice-writer", "abiword", "calligrawords",
};

template <size_t N>
bool among(const std::array<const char*, N>& names, QStringView name)
{
    for (const char* known : names)
        if (name == QLatin1String(known))
            return true;
    return false;
}

} // namespace

Kind kindOf(QStringView name)
{
    const std::pair<Kind, bool> found[] = {
        {Kind::terminal, among(kTerminals, name)},
        {Kind::codeEditor, among(kCodeEditors, name)},
        {Kind::chat, among(kChat, name)},
        {Kind::mail, among(kMail, name)},
    };
    for (const auto& [kind, hit] : found)
        if (hit)
            return kind;
    // "org.kde.konsole", "com.visualstudio.code": the program's own part.
    const qsizetype dot = name.lastIndexOf(u'.');
    // Two dots or more are needed to count as an id. "org.kde.konsole" has its last dot at index
    // 7, so "konsole" is looked up and gives terminal, while "foo.kitty" stays other. The sliced
    // part holds no dot, so the recursion goes one level deep.
    if (dot > 0 && dot + 1 < name.size() && name.count(u'.') >= 2)
        return kindOf(name.sliced(dot + 1));
    return Kind::other;
}

Kind kindAmong(QStringView words)
{
    Kind best = Kind::other;
    for (const QString& word : words.toString().split(u' ', Qt::SkipEmptyParts)) {
        const Kind kind = kindOf(word);
        // Code editors and terminals count first, as in the style's order.
        if (kind == Kind::terminal || kind == Kind::codeEditor)
            return kind;
        // Chat displaces mail but not the reverse: "geary slack" and "slack geary" both give chat.
        // A terminal or editor later in the name still wins, so "slack kitty" gives terminal.
        if (best == Kind::other || (best == Kind::mail && kind == Kind::chat))
            best = kind;
    }
    return best;
}

} // namespace molvik::programs
