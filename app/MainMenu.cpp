/*
 * Builds the menu bar as plain data from one MainMenuState: fixed entries are appended in display
 * order, with optional ones placed between them according to the tools, the update flag and the
 * remote role. Nothing is kept between calls, so a changed state needs a fresh call. An entry
 * carries a MenuAction and no handler, so whoever shows the menu decides what choosing it does.
 */
#include "app/MainMenu.h"

namespace molvik {

namespace {

// Callers that leave out the key, such as "About Molvik", get an entry whose key stays empty.
MenuItem item(const QString& title, MenuAction action, const QString& key = {})
{
    return MenuItem{.title = title, .action = action, .key = key};
}

} // namespace

QList<MenuSection> applicationMenu(const MainMenuState& state)
{
    const auto& tools = state.tools;

    MenuSection app{QStringLiteral("Molvik"), {}};
    app.items.append(item(QStringLiteral("About Molvik"), MenuAction::about));
    if (state.updatesAvailable)
        app.items.append(item(QStringLiteral("Check for Updates…"), MenuAction::checkForUpdates));
    app.items.append(MenuItem::line());
    app.items.append(item(QStringLiteral("Choose tools…"), MenuAction::chooseTools));
    app.items.append(item(QStringLiteral("Settings…"), MenuAction::settings, QStringLiteral("Ctrl+,")));
    if (needsPermissions(tools))
        app.items.append(item(QStringLiteral("Permissions…"), MenuAction::permissions));
    app.items.append(item(QStringLiteral("Hide Molvik"), MenuAction::hide, QStringLiteral("Ctrl+H")));
    app.items.append(item(QStringLiteral("Quit Molvik"), MenuAction::quit, QStringLiteral("Ctrl+Q")));

    MenuSection edit{QStringLiteral("Edit"),
                     {
                         item(QStringLiteral("Undo"), MenuAction::undo, QStringLiteral("Ctrl+Z")),
                         item(QStringLiteral("Redo"), MenuAction::redo, QStringLiteral("Ctrl+Shift+Z")),
                         item(QStringLiteral("Cut"), MenuAction::cut, QStringLiteral("Ctrl+X")),
                         item(QStringLiteral("Copy"), MenuAction::copy, QStringLiteral("Ctrl+C")),
                         item(QStringLiteral("Paste"), MenuAction::paste, QStringLiteral("Ctrl+V")),
                         item(QStringLiteral("Select All"), MenuAction::selectAll, QStringLiteral("Ctrl+A")),
                     }};

    MenuSection window{QStringLiteral("Window"), {}};
    window.items.append(item(QStringLiteral("Show Molvik"), MenuAction::openMolvik, QStringLiteral("Ctrl+0")));
    // Page entries follow the enabled tools one by one: with storage alone the section reads Show
    // Molvik, Storage, Close, Minimize.
    if (tools.count(Page::activity))
        window.items.append(item(QStringLiteral("Activity"), MenuAction::openActivity));
    if (tools.count(Page::storage))
        window.items.append(item(QStringLiteral("Storage"), MenuAction::openStorage));
    // The role changes the wording, not the action: an absent or true role gives "My computers",
    // false gives "Remote access", and both send openRemote.
    if (tools.count(Page::remote))
        window.items.append(item(state.controlRole.value_or(true) ? QStringLiteral("My computers") : QStringLiteral("Remote access"),
                                 MenuAction::openRemote));
    window.items.append(item(QStringLiteral("Close"), MenuAction::close, QStringLiteral("Ctrl+W")));
    window.items.append(item(QStringLiteral("Minimize"), MenuAction::minimize, QStringLiteral("Ctrl+M")));

    return {app, edit, window};
}

} // namespace molvik
