#pragma once

#include "setup/AppDrag.h"
#include "setup/MacPermission.h"
#include "setup/SetupSession.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QWidget;

namespace molvik {

class PermissionGuide;

// What the checklist shows, read from the guide at one moment.
struct ChecklistInput {
    SetupSession session;
    std::vector<MacPermission> items;
    std::vector<MacPermission> missing;
    std::map<MacPermission, AccessStatus> states;
    std::optional<MacPermission> requesting;
    std::optional<MacPermission> selected;
    std::optional<MacPermission> repairTarget;
    std::optional<MacPermission> dropTarget;
    std::optional<QString> message;
    bool needsRelaunch = false;
    bool showRestart = false;
    std::set<MacPermission> visitedLists;
    // The application file offered for dragging, if any.
    std::optional<QString> appPath;

    static ChecklistInput from(const PermissionGuide& guide, const std::optional<PermissionAppFile>& app);
    AccessStatus status(MacPermission p) const;
    // Everything the session needs is allowed (and it needs something).
    bool ready() const { return !session.needs().empty() && missing.empty(); }
};

// One row of the checklist.
struct ChecklistRow {
    enum class Control { allowed, progress, restartNeeded, restricted, button };

    MacPermission permission = MacPermission::screen;
    QString title;
    QString subtitle;
    QString symbol;
    bool highlighted = false;
    Control control = Control::button;
    // The button asks ("Allow") rather than opening the settings.
    bool prompts = false;
    QString buttonText;
    bool buttonEnabled = true;
    QString tooltip;
    QString accessibleName;
    bool separatorAfter = false;
};

// The whole checklist as the panel draws it.
struct ChecklistView {
    enum class Secondary { none, alreadyOn, showApp };

    bool ready = false;
    QString badgeSymbol;
    QString title;
    QString summary;
    std::vector<ChecklistRow> rows;
    // The drop instructions replace the hint line for this list.
    std::optional<MacPermission> dropFor;
    QString hintSymbol;
    bool hintAccent = false;
    QString hint;
    QString dropLink;
    QString dropLinkTooltip;
    QString dropHint;
    QString tileTooltip;
    QString tileAccessibleName;
    Secondary secondary = Secondary::none;
    QString secondaryText;
    QString secondaryTooltip;
    bool showRestart = false;
    bool footerEnabled = true;
};

QString checklistSubtitle(MacPermission p);
QString checklistSymbol(MacPermission p);
// Where the user changes the permission on this desktop.
QString settingsPath(MacPermission p);
QString checklistSummary(const ChecklistInput& in);
QString checklistHint(const ChecklistInput& in);
QString checklistDropHint(const ChecklistInput& in, MacPermission target);
ChecklistRow checklistRow(const ChecklistInput& in, MacPermission p);
ChecklistView checklistView(const ChecklistInput& in);

// Where the panel goes before the settings open: 12 points from the left
// edge of the visible area, its vertical place kept but pushed inside that
// area; a panel taller than the area ends with its bottom on the area's.
QPoint settingsPosition(const QRect& frame, const QRect& visible);
// Where a saved frame reopens: on the screen (visible area) it overlaps
// most, else the first, moved so that the panel of the given size lies
// inside it; a panel larger than the area keeps its top-left corner in it.
QPoint restoredPosition(const QRect& saved, const QSize& size, const QList<QRect>& screens);

// The floating permission checklist over the guide: a tool window that
// stays on top without taking focus, shown, moved aside and hidden through
// the guide's present, positionForSettings and close callbacks.
class PermissionPanel : public QObject {
    Q_OBJECT
public:
    // The saved frame of a panel the user moved.
    static inline const QString kFrameKey = QStringLiteral("MolvikPermissions");

    explicit PermissionPanel(PermissionGuide& guide, QObject* parent = nullptr);
    ~PermissionPanel() override;

    QWidget* panel() const { return m_panel; }
    const std::optional<PermissionAppFile>& app() const { return m_app; }
    // The application file to offer (tests; the panel takes the running one).
    void setApp(std::optional<PermissionAppFile> app);
    bool placedByUser() const { return m_placedByUser; }
    // Set while the panel's own code sizes and moves the window, so that the
    // move is not taken as the user's own.
    bool placing = false;

    // Draws the guide's current state at once.
    void reload();
    void present();
    void positionForSettings();
    // A move of the visible panel by the user: placement stops and the frame
    // is saved.
    void userMoved();

private:
    void scheduleReload();
    void revealApp();

    PermissionGuide& m_guide;
    QWidget* m_panel = nullptr;
    QWidget* m_content = nullptr;
    std::optional<PermissionAppFile> m_app;
    bool m_placedByUser = false;
    bool m_reloadPending = false;
};

} // namespace molvik
