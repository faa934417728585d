#include "library/Library.h"

#include "library/TrelvackError.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/UserDefaults.h"

namespace molvik {

QString Library::defaultDirectory(const AppFolders& folders)
{
    return folders.applicationSupport + QStringLiteral("/Molvik");
}

// Without sharing there is no client to ask for and no link to copy.
Library::Library(Clock& clock, UserDefaults& defaults, QString directory, ClientProvider, CopyLink, QObject* parent)
    : Observable(parent),
      m_clock(clock),
      m_defaults(defaults),
      m_base(std::move(directory)),
      m_notifications(defaults.boolean(kNotificationsKey).value_or(false))
{
}

Library::~Library() = default;

QString Library::files() const
{
    return m_base + QStringLiteral("/Captures");
}

void Library::add(const QString&, const QString&, bool, std::optional<QString>)
{
    // The index cannot be written yet; the file stays where it is.
    set(m_issue, std::optional<QString>(kUnavailable));
}

void Library::allowAlerts(bool on)
{
    if (!on) {
        set(m_notifications, false);
        m_defaults.setBool(kNotificationsKey, false);
        return;
    }
    // Notifications cannot be confirmed as allowed here, so they stay off.
    if (onAlertsNeeded)
        onAlertsNeeded();
}

QCoro::Task<std::shared_ptr<SharingClient>> Library::api(QString)
{
    throw TrelvackError(QStringLiteral("The local preview is not available yet."));
    co_return std::shared_ptr<SharingClient>{};
}

void Library::configure(bool local, bool automatic)
{
    if (!local)
        throw TrelvackError(QStringLiteral("Sign in and confirm sharing access with Quenvarlin first."));
    m_defaults.remove(QStringLiteral("shareAs"));
    m_defaults.remove(QStringLiteral("automaticAs"));
    m_defaults.setBool(QStringLiteral("automaticPreview"), automatic);
    set(m_site, kLocalSite);
    show(QStringLiteral("Local previews enabled"));
}

QCoro::Task<> Library::prepareTour()
{
    throw TrelvackError(QStringLiteral("The tour is not available yet."));
    co_return;
}

QCoro::Task<> Library::refresh(bool)
{
    // No clip is shared, so there are no counts to read.
    co_return;
}

void Library::refreshBundledTour(const QString&) {}

bool Library::selectViewedClip(const QUuid&)
{
    return false;
}

void Library::show(const QString& text)
{
    set(m_toast, std::optional<QString>(text));
    m_toastTimer = m_clock.schedule(4s, [this] {
        m_toastTimer.reset();
        set(m_toast, std::optional<QString>());
    });
}

} // namespace molvik
