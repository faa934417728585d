/*
 * Builds the bar's row of controls once, then keeps it in step with the heat watch. The alert
 * controls do not change the bar's state themselves: they call a setter on the watch, and refresh
 * reads the state back when the watch reports a change. The alert popover and the message box
 * follow the same path, driven by the watch's showLastAlert and message. The help and running apps
 * popovers are opened straight from their buttons, with a flag in the bar for each.
 */
#include "health/activity/MacActivityFooter.h"

#include "health/activity/ActivityDetails.h"
#include "health/activity/ActivityLook.h"
#include "health/activity/ActivityWidgets.h"
#include "health/activity/MacHeatWatch.h"
#include "health/activity/RunningApps.h"
#include "platform/DesktopApps.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace molvik {

namespace {

// Critical pressure alerts at the next check because its rule in HeatGate.cpp has a run of 0; the
// text and the rules must change together.
const QString kHelp = QStringLiteral(
    "While Molvik runs, it checks CPU use and thermal pressure every 15 seconds. A local alert flags prolonged CPU "
    "use or elevated thermal pressure. Critical pressure triggers an alert at the next check. The last five minutes "
    "of activity stay in memory on this computer.");

activity::InlineStyle linkStyle(const QColor& color)
{
    return activity::InlineStyle::of(12, QFont::Normal, color);
}

} // namespace

// Critical leaves the switch for the last return, so every path gives a title. Without a default,
// compilers can warn when a reason is added.
QString MacActivityFooter::alertTitle(HeatIncident::Reason reason)
{
    switch (reason) {
    case HeatIncident::Reason::busy: return QStringLiteral("Sustained CPU activity");
    case HeatIncident::Reason::warm: return QStringLiteral("Your computer is running warm");
    case HeatIncident::Reason::high: return QStringLiteral("Your computer is running hot");
    case HeatIncident::Reason::critical: break;
    }
    return QStringLiteral("Your computer needs to cool down");
}

// The permission button wins over an alert, so the last alert stays hidden while access is at
// settings.
MacActivityFooter::Middle MacActivityFooter::middle(AccessStatus access, bool hasAlert)
{
    if (access == AccessStatus::settings)
        return Middle::permission;
    return hasAlert ? Middle::lastAlert : Middle::none;
}

const QStringList& MacActivityFooter::systemMonitors()
{
    static const QStringList ids{QStringLiteral("gnome-system-monitor"), QStringLiteral("org.gnome.SystemMonitor"),
                                 QStringLiteral("org.kde.plasma-systemmonitor"), QStringLiteral("org.kde.ksysguard")};
    return ids;
}

QString MacActivityFooter::systemMonitorFallback()
{
    return QStringLiteral("Open the system monitor from your desktop’s applications menu.");
}

MacActivityFooter::MacActivityFooter(MacHeatWatch& watch, std::optional<ActivityQuitClient> client, QWidget* parent)
    : QWidget(parent), m_watch(watch), m_client(std::move(client))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);

    m_switch = new activity::Switch(QStringLiteral("Heat alerts"), this);
    // Only the user's click reaches the watch; the watch's state sets the switch.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        // The click has already flipped the switch, so it goes back to the watch's state before
        // the request is made. setChecked does not emit clicked, so this does not loop.
        m_switch->setChecked(m_watch.enabled());
        m_watch.setEnabled(on);
    });
    row->addWidget(m_switch);

    m_helpButton = new activity::InlineButton(QStringLiteral("info.circle"), QString(), QString(),
                                              linkStyle(Color::quiet()), this);
    m_helpButton->setAccessibleName(QStringLiteral("About heat alerts"));
    row->addWidget(m_helpButton);
    m_helpPopover = new activity::Popover(this);
    {
        auto* box = new QWidget;
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(18, 18, 18, 18);
        QLabel* text = look::label(kHelp, box, 13, QFont::Normal, Qt::white, true);
        text->setFixedWidth(274);
        stack->addWidget(text);
        m_helpPopover->setContent(box);
    }
    connect(m_helpButton, &QAbstractButton::clicked, this, [this] {
        m_help = true;
        m_helpPopover->open(m_helpButton, Qt::TopEdge);
    });
    connect(m_helpPopover, &activity::Popover::closed, this, [this] { m_help = false; });

    m_permission = new activity::InlineButton(QString(), QStringLiteral("Allow in Notifications ↗"), QString(),
                                              linkStyle(Color::coral()), this);
    connect(m_permission, &QAbstractButton::clicked, this, [this] { m_watch.setEnabled(true); });
    row->addWidget(m_permission);
    m_alertDivider = activity::verticalRule(this, 13);
    row->addWidget(m_alertDivider);
    m_lastAlert = new activity::InlineButton(QStringLiteral("bell.badge"), QString(), QString(),
                                             linkStyle(Color::coral()), this);
    row->addWidget(m_lastAlert);
    m_alertPopover = new activity::Popover(this);
    connect(m_lastAlert, &QAbstractButton::clicked, this, [this] { m_watch.setShowLastAlert(true); });
    // Clearing m_shownIncident lets the same alert open again on the next click, and lowering the
    // flag keeps refresh from reopening the popover at the next change.
    connect(m_alertPopover, &activity::Popover::closed, this, [this] {
        m_shownIncident.reset();
        m_watch.setShowLastAlert(false);
    });

    row->addStretch(1);

    auto capsule = activity::InlineStyle::of(12, QFont::DemiBold, Qt::white);
    capsule.padding = 12;
    capsule.height = 30;
    capsule.background = Color::surface();
    m_apps = new activity::InlineButton(QString(), QStringLiteral("Running apps"), QStringLiteral("square.grid.2x2"),
                                        capsule, this);
    m_apps->setToolTip(QStringLiteral("Find an app to quit or force quit"));
    row->addWidget(m_apps);
    m_appsPopover = new activity::Popover(this);
    connect(m_apps, &QAbstractButton::clicked, this, &MacActivityFooter::showApps);
    connect(m_appsPopover, &activity::Popover::closed, this, [this] {
        m_showingApps = false;
        // The list's state goes with the presentation.
        m_appsPopover->setContent(nullptr);
    });

    row->addWidget(activity::verticalRule(this, 13));
    m_monitor = new activity::InlineButton(QString(), QStringLiteral("System Monitor"), QStringLiteral("arrow.up.right"),
                                           linkStyle(Color::quiet()), this);
    connect(m_monitor, &QAbstractButton::clicked, this, &MacActivityFooter::openSystemMonitor);
    row->addWidget(m_monitor);

    connect(&watch, &Observable::changed, this, &MacActivityFooter::refresh);
    // The connection brings only later changes, so the first state is read here. It must come
    // last, since refresh uses the widgets without null checks.
    refresh();
}

// Makes a new list for each opening, as closing drops the old one. m_client is passed without a
// move because the next opening needs it again.
void MacActivityFooter::showApps()
{
    m_showingApps = true;
    auto* apps = new RunningApps(m_watch.system(), [this] { m_appsPopover->hide(); }, m_client);
    m_appsPopover->setContent(apps);
    m_appsPopover->open(m_apps, Qt::TopEdge);
}

// Having no DesktopApps, no installed monitor or a failed launch all end in the same message. The
// empty id also keeps launch from being called on a null apps.
void MacActivityFooter::openSystemMonitor()
{
    DesktopApps* apps = m_watch.system().apps;
    const std::optional<QString> id = apps ? apps->installed(systemMonitors()) : std::nullopt;
    if (id && apps->launch(*id))
        return;
    m_watch.setMessage(systemMonitorFallback());
}

void MacActivityFooter::refresh()
{
    {
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(m_watch.enabled());
    }
    m_switch->setEnabled(m_watch.access() != AccessStatus::checking);

    const auto& alert = m_watch.lastAlert();
    const Middle shown = middle(m_watch.access(), alert.has_value());
    m_permission->setVisible(shown == Middle::permission);
    m_alertDivider->setVisible(shown == Middle::lastAlert);
    m_lastAlert->setVisible(shown == Middle::lastAlert);
    // The text affects the button's width, so the layout has to be told to measure it again.
    if (alert) {
        m_lastAlert->setText(QStringLiteral("Last alert · ") + activity::timeOfDay(alert->sample.time, false));
        m_lastAlert->updateGeometry();
    }
    // This runs at every change of the watch, so comparing with m_shownIncident stops an open
    // popover from being rebuilt each time, while a new alert replaces the content. wanted implies
    // an alert, as middle gives lastAlert only with one, so alert can be dereferenced below.
    const bool wanted = shown == Middle::lastAlert && m_watch.showLastAlert();
    if (wanted && m_shownIncident != alert) {
        m_shownIncident = alert;
        m_alertPopover->setContent(new ActivitySnapshot(alert->sample, alertTitle(alert->reason), m_watch.cores()));
        m_alertPopover->open(m_lastAlert, Qt::TopEdge);
    } else if (!wanted && m_alertPopover->isVisible()) {
        // Also reached when access turns to settings, because the button the popover hangs from is
        // then hidden.
        m_alertPopover->hide();
    }
    syncAlert();
}

void MacActivityFooter::syncAlert()
{
    const auto& message = m_watch.message();
    if (!message) {
        if (m_alert) {
            // Cut first, because close emits finished, and its handler would clear the watch's
            // message again.
            m_alert->disconnect(this);
            m_alert->close();
            m_alert->deleteLater();
        }
        return;
    }
    // m_alert is a QPointer, so it turns null by itself once the closed box is deleted.
    if (!m_alert) {
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Activity"), QString(), QMessageBox::Ok,
                                  window());
        m_alert->setTextFormat(Qt::PlainText);
        m_alert->setWindowModality(Qt::WindowModal);
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        // However the alert goes, the message has been read.
        connect(m_alert, &QDialog::finished, this, [this] { m_watch.setMessage(std::nullopt); });
        m_alert->setText(*message);
        // open returns at once, unlike exec, so the refresh that led here can finish; the user's
        // answer arrives through finished.
        m_alert->open();
        return;
    }
    m_alert->setText(*message);
}

} // namespace molvik
