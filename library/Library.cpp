/*
 * Keeps the clip list in memory and in library.json, and decides which clips, upload jobs and
 * sharing site apply to the current account. The constructor reads the index, refreshes old tour
 * clips, selects a clip and then follows the account or applies none. Account and sharing changes
 * pass through apply(), which derives the site and the automatic setting from the stored defaults
 * and then filters the queue by them. Changes to the clips are made in memory first and then
 * written by persist(), which reports a failure as the library's issue instead of throwing.
 */
#include "library/Library.h"

#include "account/IdentityIssue.h"
#include "account/SharedIdentity.h"
#include "library/BundledTour.h"
#include "library/Errors.h"
#include "library/OpenPanel.h"
#include "library/TrelvackError.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/MolvikStorage.h"
#include "platform/Notifications.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

#ifndef MOLVIK_NODE
#define MOLVIK_NODE ""
#endif

namespace molvik {

namespace {

// Each missing folder of the path is made owner-only; existing ones keep
// their permissions.
void makeFolders(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    QString built;
    // An absolute path splits into an empty first part: “/a/b” gives "", "a", "b", so the loop
    // skips the empty start and then makes “/a” and “/a/b”.
    const QStringList parts = clean.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        built += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (built.isEmpty())
            continue;
        const QByteArray native = QFile::encodeName(built);
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        // An existing folder, or a link to one, is accepted. Something else under that name is
        // reported as ENOTDIR, because EEXIST would be worded as a file that couldn’t be saved
        // over another.
        struct stat st{};
        if (errno != EEXIST || ::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw SystemError::fromErrno(errno == EEXIST ? ENOTDIR : errno, built, true);
    }
}

// Ends a message with a full stop unless it is empty or already has one, so it can follow another
// sentence.
QString sentence(QString text)
{
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

QuenvarlinID* sharedIdentity()
{
    return QuenvarlinID::sharedInstalled() ? &QuenvarlinID::shared() : nullptr;
}

// Looks the identity up when it is called rather than holding a pointer, and does nothing if none
// is installed by then.
QCoro::Task<> refreshSharedSession()
{
    if (QuenvarlinID* identity = sharedIdentity())
        co_await identity->refresh();
}

// The built-in announcement of a new view: the identifier is the clip's id,
// so a later notice for the clip takes the place of the earlier one.
QCoro::Task<> postNotice(QPointer<Notifications> notifications, QUuid id, QString text)
{
    // The QPointer reads as null once the notifications object is destroyed, so a late notice is
    // dropped.
    if (notifications)
        notifications->post(json::uuidUpper(id), QStringLiteral("New view"), text);
    co_return;
}

// Setting the directory is what makes the library follow no account; fields not named here keep
// the defaults of Setup.
Library::Setup folder(Clock& clock, UserDefaults& defaults, QString directory, Library::ClientProvider provider,
                      Library::CopyLink copyLink)
{
    Library::Setup setup;
    setup.clock = &clock;
    setup.defaults = &defaults;
    setup.directory = std::move(directory);
    setup.clientProvider = std::move(provider);
    setup.copyLink = std::move(copyLink);
    return setup;
}

} // namespace

// An empty result switches the maker's site off: visible(), apply() and api() each test for it
// before they compare sites.
QString Library::defaultMakerSite()
{
    const QuenvarlinService& service = QuenvarlinService::production();
    if (!service.valid() || service.site().scheme() != QLatin1String("https"))
        return QString();
    return service.origin();
}

// The directory stays unset, so the constructor places the library under applicationSupport and
// follows the shared account.
Library::Setup Library::Setup::application(const Platform& platform)
{
    Setup setup;
    setup.clock = platform.clock;
    setup.defaults = platform.defaults;
    setup.applicationSupport = platform.folders.applicationSupport;
    setup.notifications = platform.notifications;
    setup.trash = platform.trash;
    // Without a clipboard copyLink stays empty, and copy() then returns before it shows any
    // message.
    if (Clipboard* clipboard = platform.clipboard)
        setup.copyLink = [clipboard](const QString& text) { clipboard->setText(text); };
    setup.player.node = QString::fromUtf8(MOLVIK_NODE);
    if (!platform.resources.isEmpty())
        setup.player.scripts = platform.resources + QStringLiteral("/Player");
    setup.temporary = platform.folders.privateTemp;
    setup.files = platform.fileManager;
    setup.clipboard = platform.clipboard;
    setup.movies = platform.movies;
    setup.resources = platform.resources;
    return setup;
}

Library::Library(Clock& clock, UserDefaults& defaults, QString directory, ClientProvider clientProvider,
                 CopyLink copyLink, QObject* parent)
    : Library(folder(clock, defaults, std::move(directory), std::move(clientProvider), std::move(copyLink)), parent)
{
}

// The clock and defaults pointers must not be null, as they are dereferenced at once. The
// directory and applicationSupport are not moved from here because the body still reads them.
Library::Library(Setup setup, QObject* parent)
    : Observable(parent),
      m_clock(*setup.clock),
      m_defaults(*setup.defaults),
      m_clientProvider(std::move(setup.clientProvider)),
      m_copyLink(std::move(setup.copyLink)),
      m_notificationsPort(setup.notifications),
      m_trash(setup.trash),
      m_fileManager(setup.files),
      m_clipboard(setup.clipboard),
      m_movies(setup.movies),
      m_resources(std::move(setup.resources)),
      m_makerSite(std::move(setup.makerSite)),
      m_temporary(std::move(setup.temporary)),
      m_followsAccount(!setup.directory),
      m_transport(std::make_shared<HttpClient>(*setup.clock))
{
    m_player = std::make_unique<LocalPlayer>(m_clock, m_transport, std::move(setup.player));
    QPointer<Notifications> notifications(setup.notifications);
    postView = [notifications](QUuid id, QString text) { return postNotice(notifications, id, std::move(text)); };
    openPanel = chooseImport;

    m_notifications = m_defaults.boolean(kNotificationsKey).value_or(true);
    m_base = setup.directory ? *setup.directory : MolvikStorage::library(setup.applicationSupport);
    m_files = m_base + QStringLiteral("/Captures");
    if (m_temporary.isEmpty())
        m_temporary = QDir::tempPath();

    // After a failure the constructor stops early: the clip list is empty, nothing is selected, no
    // account is followed and the site stays local.
    try {
        open();
    } catch (...) {
        // A damaged index is left as it is for the whole run.
        m_canWrite = false;
        m_issue = QStringLiteral("Couldn’t open the library. ") + describe(std::current_exception());
        return;
    }
    if (const std::optional<QString> tour = tourMovie())
        refreshBundledTour(*tour);
    // No account is set yet, so only clips without a link or with a local one can be chosen here.
    // The apply() that follows keeps this choice while it is visible.
    selectFirstVisible();
    QuenvarlinID* identity = m_followsAccount ? sharedIdentity() : nullptr;
    // A library in its own folder, or one without an installed identity, still needs one apply()
    // call to take its site and automatic setting from the defaults.
    if (identity)
        identity->subscribeAccount(this, [this](const std::optional<QuenvarlinAccount>& account) { apply(account); });
    else
        apply(std::nullopt);
}

Library::~Library()
{
    // Tasks that wake from here on find the library gone and end quietly.
    m_alive.cancel();
    m_uploadTask.reset();
}

void Library::open()
{
    // Captures lies inside the base folder, so this one call makes both.
    makeFolders(m_files);
    const QString index = m_base + QStringLiteral("/library.json");
    // Saves cut short by a crash leave their temporaries beside the index.
    AtomicFile::removeStale(index);
    // Only a regular file of a sane size: a FIFO would hang the start.
    const FileRead read = readRegularFile(index, kMaxIndexBytes);
    // A missing index is a normal first start with no clips. The other outcomes throw, and m_clips
    // is assigned only after the whole index has been decoded.
    switch (read.outcome) {
    case FileRead::Outcome::missing: return;
    case FileRead::Outcome::read: m_clips = decodeIndex(read.bytes); return;
    case FileRead::Outcome::notRegular: throw SystemError::fromErrno(EINVAL, index);
    case FileRead::Outcome::tooLarge: throw SystemError::fromErrno(EFBIG, index);
    case FileRead::Outcome::failed: throw SystemError::fromErrno(EIO, index);
    }
}

void Library::persist()
{
    // After a failed open m_clips lacks the clips of the index on disk, so a write would replace
    // that index with a list that has lost them.
    if (!m_canWrite) {
        setIssue(QStringLiteral("Library index unavailable. Your files are in ") + m_files + QLatin1Char('.'));
        return;
    }
    QString error;
    if (!writeIndex(m_clips, &error))
        setIssue(QStringLiteral("Couldn’t save the library. ") + sentence(error));
}

bool Library::writeIndex(const std::vector<Clip>& clips, QString* error) const
{
    // Private like the captures it lists.
    return writeFileAtomically(m_base + QStringLiteral("/library.json"), encodeIndex(clips), kOwnerReadWrite, error);
}

// --- Visibility and the account ---

bool Library::visible(const Clip& clip) const
{
    if (!clip.link)
        return true;
    if (clip.link->site == kLocalSite)
        return true;
    // The empty check matters: without it, a link with an empty site would match a maker's site
    // that is switched off.
    if (!m_makerSite.isEmpty() && clip.link->site == m_makerSite)
        return m_account && m_account->owns(clip.link->owner);
    return false;
}

// Stricter than visible(): the job's owner must equal the current account's subject, while
// visible() accepts whatever owns() does. A job queued for account A is therefore refused once B
// is signed in, even on the same site.
bool Library::permitted(const Transfer& job) const
{
    if (job.site != m_site)
        return false;
    if (job.automatic && !m_quick)
        return false;
    return job.site == kLocalSite || (job.owner && m_account && m_account->sub == *job.owner);
}

std::vector<Clip> Library::visibleClips() const
{
    std::vector<Clip> out;
    std::copy_if(m_clips.begin(), m_clips.end(), std::back_inserter(out), [this](const Clip& c) { return visible(c); });
    return out;
}

// Returns a copy, or none when the selected clip is gone or hidden; the stored id itself is left
// unchanged.
std::optional<Clip> Library::selected() const
{
    if (!m_selectedID)
        return std::nullopt;
    for (const Clip& clip : m_clips)
        if (clip.id == *m_selectedID && visible(clip))
            return clip;
    return std::nullopt;
}

// Clears the selection when no clip is visible.
void Library::selectFirstVisible()
{
    std::optional<QUuid> first;
    for (const Clip& clip : m_clips) {
        if (visible(clip)) {
            first = clip.id;
            break;
        }
    }
    setSelectedID(first);
}

// Compares whole clips with their own equality, whereas indexOf() looks only at the id.
bool Library::hasClip(const Clip& clip) const
{
    return std::find(m_clips.begin(), m_clips.end(), clip) != m_clips.end();
}

// The position holds only until the clip list changes, so look it up again after anything that may
// edit the list.
std::optional<size_t> Library::indexOf(const QUuid& id) const
{
    for (size_t i = 0; i < m_clips.size(); ++i)
        if (m_clips[i].id == id)
            return i;
    return std::nullopt;
}

// No text removes the clip's failure; otherwise the new text replaces the old.
void Library::setFailure(const QUuid& id, std::optional<QString> text)
{
    auto failures = m_failures;
    if (text)
        failures[id] = *text;
    else
        failures.erase(id);
    set(m_failures, std::move(failures));
}

// The order matters: the departing account is handled while m_account still holds it, then site
// and automatic setting are derived, and only then is the queue filtered by them.
void Library::apply(const std::optional<QuenvarlinAccount>& account)
{
    // Runs on sign-out or a change of subject, but not when configure() applies the same account
    // again.
    if (m_account && (!account || account->sub != m_account->sub)) {
        if (m_active && m_active->site != kLocalSite && m_uploadTask)
            m_uploadTask->cancel();
        // Sharing was agreed for this subject only. With the keys removed, signing in again starts
        // with local previews until configure() is called.
        if (m_defaults.string(kShareAsKey) == m_account->sub) {
            m_defaults.remove(kShareAsKey);
            m_defaults.remove(kAutomaticAsKey);
        }
    }
    set(m_account, account);

    const std::optional<QString> shareAs = m_defaults.string(kShareAsKey);
    // The maker's site needs a sharing choice stored for exactly this account: with shareAs “A”,
    // account A gets it, while B or nobody gets the local site.
    const bool online = account && !m_makerSite.isEmpty() && shareAs == account->sub;
    set(m_site, online ? m_makerSite : kLocalSite);
    if (online)
        set(m_quick, m_defaults.string(kAutomaticAsKey) == account->sub);
    else
        set(m_quick, shareAs ? false : m_defaults.boolean(kAutomaticPreviewKey).value_or(false));

    std::vector<Transfer> kept;
    // permitted() reads m_site, m_quick and m_account, so the three must already hold their new
    // values.
    std::copy_if(m_queue.begin(), m_queue.end(), std::back_inserter(kept), [this](const Transfer& t) {
        return permitted(t);
    });
    set(m_queue, std::move(kept));

    if (account) {
        bool restamped = false;
        std::vector<Clip> clips = m_clips;
        // A link may carry another owner id that this account also owns. It is rewritten to the
        // current subject, and the index is saved only if at least one link changed.
        for (Clip& clip : clips) {
            if (clip.link && !m_makerSite.isEmpty() && clip.link->site == m_makerSite &&
                clip.link->owner != account->sub && account->owns(clip.link->owner)) {
                clip.link->owner = account->sub;
                restamped = true;
            }
        }
        if (restamped) {
            set(m_clips, std::move(clips));
            persist();
        }
    }
    if (!selected())
        selectFirstVisible();
}

// --- Messages, settings and links ---

void Library::show(const QString& text)
{
    // Drops the pending timer so that it can't hide the new message early: shown at 0 s and again
    // at 3 s, the message goes at 7 s, not at 4 s.
    m_hideMessage.reset();
    if (m_toast == text) {
        // Shown again: observers hear of it as a fresh message.
        mutate([] {});
    }
    set(m_toast, std::optional<QString>(text));
    // Four seconds that count while the machine sleeps.
    m_hideMessage =
        m_clock.scheduleContinuous(std::chrono::seconds(4), [this] { set(m_toast, std::optional<QString>()); });
}

// Stores the choice in the defaults and lets apply() derive the site, the automatic setting and
// the queue from it.
void Library::configure(bool local, bool automatic)
{
    if (local) {
        m_defaults.remove(kShareAsKey);
        m_defaults.remove(kAutomaticAsKey);
        m_defaults.setBool(kAutomaticPreviewKey, automatic);
        apply(m_account);
        show(QStringLiteral("Local previews enabled"));
        return;
    }
    // Checked before any key is written, so a refused call leaves the settings as they were.
    if (!m_account)
        throw TrelvackError(QStringLiteral("Sign in and confirm sharing access with Quenvarlin first."));
    m_defaults.setString(kShareAsKey, m_account->sub);
    if (automatic)
        m_defaults.setString(kAutomaticAsKey, m_account->sub);
    else
        m_defaults.remove(kAutomaticAsKey);
    // If the account later leaves, apply() removes its keys and falls back to this one; false
    // keeps automatic local previews off then.
    m_defaults.setBool(kAutomaticPreviewKey, false);
    apply(m_account);
    show(QStringLiteral("Quenvarlin sharing enabled"));
}

// The site must come without a trailing slash, or the link would contain two in a row.
QString Library::linkText(const Share& share)
{
    return share.site + QStringLiteral("/molvik/") + share.id;
}

void Library::copy(const Share& share)
{
    const QUrl url(linkText(share), QUrl::StrictMode);
    // Only a hand-edited index holds a link that is no address.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !m_copyLink)
        return;
    // The address is copied in its encoded form, so spaces and non-ASCII characters survive
    // pasting as plain text.
    m_copyLink(url.toString(QUrl::FullyEncoded));
    show(share.site == kLocalSite ? QStringLiteral("Preview link copied · Only on this computer")
                                  : QStringLiteral("Share link copied"));
}

// A client provider takes precedence for every site. Without one, the site must be the local one
// or the current maker's site; others throw.
QCoro::Task<std::shared_ptr<SharingClient>> Library::api(QString site)
{
    if (m_clientProvider) {
        // The copy lives in the coroutine's frame, so the function stays alive during the wait
        // even if the library goes.
        const ClientProvider provider = m_clientProvider;
        co_return co_await provider(site);
    }
    if (site == kLocalSite) {
        const PlayerAPI client = co_await m_player->connect(m_base + QStringLiteral("/Player"));
        co_return std::make_shared<PlayerAPI>(client);
    }
    if (!m_makerSite.isEmpty() && site == m_makerSite) {
        QuenvarlinID* identity = sharedIdentity();
        if (!identity)
            throw MolvikSessionError();
        co_return std::make_shared<PlayerAPI>(site, identity->token(), m_transport, QString(), refreshSharedSession);
    }
    throw TrelvackError(QStringLiteral("This link is from an older server."));
}

void Library::copyImage(const Clip& clip)
{
    const QImage image(fileOf(clip));
    if (image.isNull() || !m_clipboard)
        return;
    m_clipboard->setImage(image);
    show(QStringLiteral("Image copied"));
}

void Library::openLink(const Share& share)
{
    const QUrl url(linkText(share), QUrl::StrictMode);
    // copy() accepts any scheme with a host, but this link is handed to the desktop's link
    // handler, so only web schemes pass.
    const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    if (!url.isValid() || !web || url.host().isEmpty() || !m_fileManager)
        return;
    m_fileManager->openLink(url);
}

void Library::reveal(const Clip& clip)
{
    if (m_fileManager)
        m_fileManager->showItems({QUrl::fromLocalFile(fileOf(clip))});
}

void Library::openCaptures()
{
    if (m_fileManager)
        m_fileManager->openLink(QUrl::fromLocalFile(m_files));
}

// Only joins the names; the file need not exist.
QString Library::fileOf(const Clip& clip) const
{
    return m_files + QLatin1Char('/') + clip.filename;
}

namespace {
std::optional<QString> resource(const QString& folder, const QString& name)
{
    // Without this check an empty folder would turn “Tour.mp4” into “/Tour.mp4”, a path at the
    // root of the disk.
    if (folder.isEmpty())
        return std::nullopt;
    const QString path = folder + QLatin1Char('/') + name;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}
} // namespace

std::optional<QString> Library::tourMovie() const
{
    return resource(m_resources, QStringLiteral("Tour.mp4"));
}

std::optional<QString> Library::sampleMovie() const
{
    return resource(m_resources, QStringLiteral("NarratedTour.mp4"));
}

// --- The tour ---

void Library::refreshBundledTour(const QString& tour)
{
    if (!m_canWrite)
        return;
    const size_t count = m_clips.size();
    // The starting count keeps clips added during the pass out of it, and the second test stops
    // the loop from running past the end if the list shrinks.
    for (size_t i = 0; i < count && i < m_clips.size(); ++i) {
        if (!BundledTour::kPreviousTitles.contains(m_clips[i].title))
            continue;
        bool refreshed = false;
        try {
            refreshed = BundledTour::refresh(m_clips[i], m_base, tour);
        } catch (...) {
        }
        if (!refreshed)
            continue;
        // The title changes only after the movie has been refreshed, since the old title is what
        // selects a clip; one that failed is tried again at the next start.
        mutate([&] { m_clips[i].title = BundledTour::kTitle; });
        // Saved after each clip, so an interrupted pass keeps the titles already changed.
        persist();
    }
}

} // namespace molvik
