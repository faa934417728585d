/*
 * Runs a browser over remote folders: it lists them, moves between them, and copies files out
 * through the clipboard and in by a confirmed paste. Listing, checking and copying run off the
 * main thread through inBackground, and the coroutine then writes the result into the members.
 * m_busy marks such work as under way and turns away a new load, paste or clipboard copy. stop()
 * cancels the m_work token and resets the state itself, so a coroutine that finds its token
 * cancelled returns without writing anything. A paste takes two steps: paste() leaves a checked
 * request in m_review, and answerReview() drops it or hands it to transfer().
 */
#include "remote/mac/files/RemoteFilesBrowser.h"

#include "health/MacDisk.h"
#include "platform/Clipboard.h"
#include "platform/DisplayText.h"
#include "platform/FileManager.h"
#include "platform/OffThread.h"

#include <QLocale>

#include <limits>

namespace molvik {

namespace {

// Digits are grouped as the default locale does it, so 1234 reads "1,234" in US English.
QString count(qint64 n)
{
    return QLocale().toString(n);
}

// The error must not be null, as std::rethrow_exception needs a real one; callers therefore test
// their token first, because cancelled work leaves no error. Failure is caught before
// std::exception, its base, since its what() is one fixed text and only description() tells the
// cases apart. Anything not derived from std::exception falls through to the EIO text.
QString described(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RemoteFiles::Failure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
    }
    return RemoteFiles::Failure::system(EIO).description();
}

// The file manager's answer changes nothing here.
QCoro::Task<> openQuietly(FileManager& files, QUrl folder)
{
    co_await files.openFolder(std::move(folder));
}

// What background work gave: its value, or what it threw; neither when it
// was cancelled.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Turns a throw into a stored exception_ptr, so callers handle success and failure in plain code
// after the await. They must test the token before reading the outcome.
template <typename T>
QCoro::Task<Outcome<T>> inBackground(CancelToken token, std::function<T(const std::function<bool()>&)> work)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await offMainThreadUntilCancelled<T>(std::move(token), std::move(work));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

struct Listing {
    RemoteFiles::FolderRef folder;
    std::vector<RemoteFiles::Item> items;
};

} // namespace

RemoteFilesBrowser::RemoteFilesBrowser(RemoteMac mac, Clipboard& clipboard, FileManager& fileManager, Copying copying,
                                       QObject* parent)
    : Observable(parent),
      m_mac(std::move(mac)),
      m_clipboard(clipboard),
      m_fileManager(fileManager),
      m_copyingBinding(std::move(copying))
{
}

// Only the bound setter is called, as m_copyingHere goes away with this object.
RemoteFilesBrowser::~RemoteFilesBrowser()
{
    // A transfer that is dropped with the browser no longer runs for the
    // opener; nothing here is announced any more.
    if (m_copyingBinding.set && copying())
        m_copyingBinding.set(false);
}

// A bound getter wins over m_copyingHere, so the answer can be true for a transfer this browser
// did not start.
bool RemoteFilesBrowser::copying() const
{
    return m_copyingBinding.get ? m_copyingBinding.get() : m_copyingHere;
}

// m_copyingHere is written even with a setter bound, because copying() falls back on it when no
// getter is.
void RemoteFilesBrowser::setCopying(bool copying)
{
    if (m_copyingBinding.set)
        m_copyingBinding.set(copying);
    set(m_copyingHere, copying);
}

// Filters on each call and leaves m_items whole, so changing the query needs no new listing.
std::vector<RemoteFiles::Item> RemoteFilesBrowser::visibleItems() const
{
    return RemoteFiles::visible(m_items, m_query);
}

// A selection takes precedence over a query, and a query over the plain total. Selected items that
// the query hides are not counted, because only the visible ones are walked.
QString RemoteFilesBrowser::summary() const
{
    const std::vector<RemoteFiles::Item> shown = visibleItems();
    if (!m_selected.isEmpty()) {
        qint64 n = 0;
        bool folders = false;
        qint64 bytes = 0;
        for (const RemoteFiles::Item& item : shown) {
            if (!m_selected.contains(item.id))
                continue;
            ++n;
            folders = folders || item.isFolder();
            // A folder reports -1 as its size, which must not be subtracted from the total.
            const qint64 size = std::max<qint64>(item.size(), 0);
            // Compares against the room left before adding, so the sum stops at the largest qint64
            // instead of overflowing.
            bytes = bytes > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max()
                                                                       : bytes + size;
        }
        if (folders)
            return count(n) + QStringLiteral(" selected · Open folders here or copy them in file manager.");
        return count(n) + QStringLiteral(" selected · ") + MacDisk::size(bytes);
    }
    if (!m_query.isEmpty())
        return count(qint64(shown.size())) + QStringLiteral(" of ") + count(qint64(m_items.size()))
            + QStringLiteral(" items");
    return count(qint64(m_items.size())) + (m_items.size() == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

std::optional<QString> RemoteFilesBrowser::emptyText() const
{
    if (m_busy || !visibleItems().empty())
        return std::nullopt;
    return m_query.isEmpty() ? QStringLiteral("No visible, downloaded items in this folder.")
                             : QStringLiteral("No matching names in this folder.");
}

// True only when each URL names a regular file in the current listing. One folder refuses the
// whole set, and so does a URL that is no longer listed: with 3 URLs and 2 matches, 2 differs from
// 3.
bool RemoteFilesBrowser::canCopy(const QSet<FileUrl>& urls) const
{
    if (urls.isEmpty())
        return false;
    qsizetype files = 0;
    for (const RemoteFiles::Item& item : m_items) {
        if (!urls.contains(item.id))
            continue;
        if (!item.file)
            return false;
        ++files;
    }
    return files == urls.size();
}

QCoro::Task<> RemoteFilesBrowser::choose(QUrl picked)
{
    return load(Go::picked, std::move(picked), nullptr);
}

// A root has no parent, so the target is null and load() returns at once.
QCoro::Task<> RemoteFilesBrowser::up()
{
    return load(Go::up, {}, m_folder ? m_folder->parent() : nullptr);
}

QCoro::Task<> RemoteFilesBrowser::goForward()
{
    return load(Go::forward, {}, m_forward.empty() ? nullptr : m_forward.back());
}

QCoro::Task<> RemoteFilesBrowser::open(RemoteFiles::FolderRef child)
{
    return load(Go::child, {}, std::move(child));
}

QCoro::Task<> RemoteFilesBrowser::refresh()
{
    return load(Go::refresh, {}, m_folder);
}

// Shared path of all navigation. Only Go::picked may come without a target; the others end here
// when there is nowhere to go. History, query and folder change only after the listing has
// succeeded, so a failed move leaves the user where they were.
QCoro::Task<> RemoteFilesBrowser::load(Go go, QUrl picked, RemoteFiles::FolderRef target)
{
    if (m_busy || (go != Go::picked && !target))
        co_return;
    mutate([&] {
        m_busy = true;
        m_message = QStringLiteral("Reading folder…");
        m_selected.clear();
        m_finding = false;
    });
    // Copied because the work runs on another thread and must not read the members.
    const RemoteFiles::Order order = m_order;
    const CancelToken token = m_work.token();
    std::function<Listing(const std::function<bool()>&)> work = [picked, target, order](const std::function<bool()>&) {
        Listing listing;
        // A known target is passed on as the same object, which the pointer comparison after the
        // listing relies on.
        listing.folder = target ? target : RemoteFiles::Folder::root(picked);
        listing.items = RemoteFiles::browse(listing.folder, order);
        return listing;
    };
    Outcome<Listing> read = co_await inBackground<Listing>(token, std::move(work));
    // stop() has already cleared m_busy and the message, and newer work may have started since, so
    // this result is dropped.
    if (token.cancelled())
        co_return;
    if (std::optional<Listing>& listing = read.value) {
        mutate([&] {
            // m_forward is a stack of the folders left by going up. From A/B/C, two steps up push
            // C and then B, so going forward opens B first and then C. Picking a folder or opening
            // a child starts a new path and empties it.
            switch (go) {
            case Go::picked:
            case Go::child: m_forward.clear(); break;
            case Go::up:
                if (m_folder)
                    m_forward.push_back(m_folder);
                break;
            case Go::forward:
                if (!m_forward.empty())
                    m_forward.pop_back();
                break;
            case Go::refresh: break;
            }
            // Pointers are compared, so a refresh keeps the query and a move to another folder
            // clears it.
            if (!m_folder || m_folder != listing->folder)
                m_query.clear();
            m_folder = listing->folder;
            m_items = std::move(listing->items);
            m_message.reset();
            m_busy = false;
        });
        co_return;
    }
    mutate([&] {
        // A failed refresh means the folder on show can no longer be read, so its rows and history
        // go too. After any other failure the old listing still stands.
        if (go == Go::refresh) {
            m_folder.reset();
            m_items.clear();
            m_forward.clear();
        }
        m_message = described(read.error);
        m_busy = false;
    });
}

QCoro::Task<> RemoteFilesBrowser::connectShare()
{
    const std::optional<QUrl> url = share();
    if (!url)
        co_return;
    // Uses the m_life token rather than m_work, so stop() does not discard the file manager's
    // answer.
    const CancelToken token = m_life.token();
    const FileManager::Opened opened = co_await m_fileManager.openShare(*url);
    if (token.cancelled())
        co_return;
    switch (opened.result) {
    case FileManager::Opened::Result::opened:
        set(m_message, std::optional<QString>(
                           QStringLiteral("After connecting in file manager, choose a folder on the share.")));
        break;
    case FileManager::Opened::Result::noFileManager:
        set(m_message, std::optional<QString>(QStringLiteral("Couldn’t find a file manager.")));
        break;
    case FileManager::Opened::Result::failed: set(m_message, std::optional<QString>(opened.error)); break;
    }
}

// Entries come out in listing order, whatever the order of the set; folders are passed over.
std::vector<RemoteFiles::Entry> RemoteFilesBrowser::entriesOf(const QSet<FileUrl>& urls) const
{
    std::vector<RemoteFiles::Entry> entries;
    for (const RemoteFiles::Item& item : m_items)
        if (item.file && urls.contains(item.id))
            entries.push_back(*item.file);
    return entries;
}

void RemoteFilesBrowser::copy(const QSet<FileUrl>& urls)
{
    // canCopy() ensures that entriesOf() finds an entry for every URL, so the clipboard never gets
    // a partial selection.
    if (m_busy || !m_folder || !canCopy(urls))
        return;
    try {
        RemoteFiles::write(entriesOf(urls), m_clipboard);
        set(m_message, std::optional<QString>(QStringLiteral("Copied to the clipboard. Paste in file manager with Ctrl+V.")));
    } catch (const RemoteFiles::Failure& failure) {
        set(m_message, std::optional<QString>(failure.description()));
    }
}

void RemoteFilesBrowser::reveal(const QSet<FileUrl>& urls)
{
    if (!m_folder || urls.isEmpty())
        return;
    QList<QUrl> shown;
    for (const RemoteFiles::Item& item : m_items)
        if (urls.contains(item.id))
            shown.append(item.id.toUrl());
    if (!shown.isEmpty())
        m_fileManager.showItems(shown);
}

void RemoteFilesBrowser::showFolder()
{
    if (m_folder)
        openQuietly(m_fileManager, m_folder->url().toUrl());
}

// Prepares a paste without writing a file. The clipboard is read before m_busy is set, so a
// failure there can return without having to undo it.
QCoro::Task<> RemoteFilesBrowser::paste()
{
    if (!m_folder || m_busy)
        co_return;
    QList<QUrl> urls;
    try {
        urls = RemoteFiles::read(m_clipboard);
    } catch (const RemoteFiles::Failure& failure) {
        set(m_message, std::optional<QString>(failure.description()));
        co_return;
    }
    mutate([&] {
        m_busy = true;
        m_message = QStringLiteral("Checking files…");
    });
    // Fixes the destination now, so the request keeps the folder that was open when the paste
    // began.
    const RemoteFiles::FolderRef destination = m_folder;
    const CancelToken token = m_work.token();
    std::function<RemoteFiles::Paste(const std::function<bool()>&)> work = [urls, destination](const std::function<bool()>&) {
        return RemoteFiles::Paste::make(urls, destination);
    };
    Outcome<RemoteFiles::Paste> checked = co_await inBackground<RemoteFiles::Paste>(token, std::move(work));
    if (token.cancelled())
        co_return;
    mutate([&] {
        if (checked.value) {
            m_review = std::move(checked.value);
            m_message.reset();
        } else {
            m_message = described(checked.error);
        }
        m_busy = false;
    });
}

QCoro::Task<> RemoteFilesBrowser::answerReview(bool copy)
{
    if (!m_review)
        co_return;
    // The request is taken out and m_review emptied before the transfer starts, so a second answer
    // finds nothing and cannot copy twice.
    RemoteFiles::Paste reviewed = *m_review;
    mutate([&] { m_review.reset(); });
    if (copy)
        co_await transfer(std::move(reviewed));
}

// Copies the files, reports the result, then lists the destination again. Both flags stay set
// until that listing ends, or until stop() clears them.
QCoro::Task<> RemoteFilesBrowser::transfer(RemoteFiles::Paste paste)
{
    if (copying())
        co_return;
    setCopying(true);
    mutate([&] {
        m_busy = true;
        m_message = QStringLiteral("Copying files…");
        m_selected.clear();
    });
    const CancelToken token = m_work.token();
    std::function<RemoteFiles::Copied(const std::function<bool()>&)> work = [paste](const std::function<bool()>& stop) {
        return paste.perform(stop);
    };
    const Outcome<RemoteFiles::Copied> done = co_await inBackground<RemoteFiles::Copied>(token, std::move(work));
    if (token.cancelled())
        co_return;
    // With 3 copied and 2 skipped the text is "3 copied · 2 skipped because their names already
    // exist"; with none skipped and one copied it is "Copied 1 file."
    const std::optional<RemoteFiles::Copied>& copied = done.value;
    QString said;
    if (!copied)
        said = QStringLiteral("Copy stopped. ") + described(done.error);
    else if (copied->skipped > 0)
        said = count(copied->copied) + QStringLiteral(" copied · ") + count(copied->skipped)
            + QStringLiteral(" skipped because their names already exist");
    else
        said = QStringLiteral("Copied ") + count(copied->copied)
            + (copied->copied == 1 ? QStringLiteral(" file.") : QStringLiteral(" files."));
    set(m_message, std::optional<QString>(said));

    // Listed again even after a failure, since the files copied before it stay in the folder.
    const RemoteFiles::FolderRef destination = paste.destination;
    const RemoteFiles::Order order = m_order;
    std::function<std::vector<RemoteFiles::Item>(const std::function<bool()>&)> relist =
        [destination, order](const std::function<bool()>&) { return RemoteFiles::browse(destination, order); };
    Outcome<std::vector<RemoteFiles::Item>> listed =
        co_await inBackground<std::vector<RemoteFiles::Item>>(token, std::move(relist));
    if (token.cancelled())
        co_return;
    mutate([&] {
        if (listed.value) {
            m_items = std::move(*listed.value);
        } else {
            // The old rows may no longer match the folder, so they are removed and the message
            // asks for a refresh in place of the copy result.
            m_items.clear();
            m_message = QStringLiteral("Refresh this folder to check the transfer. ") + described(listed.error);
        }
        m_busy = false;
    });
    setCopying(false);
}

// Must reset both flags itself, because the cancelled coroutine returns before its own clean-up.
// Files already copied remain.
void RemoteFilesBrowser::stop()
{
    if (!m_busy)
        return;
    m_work.cancel();
    const bool wasCopying = copying();
    mutate([&] {
        m_busy = false;
        m_message.reset();
    });
    if (wasCopying)
        setCopying(false);
}

void RemoteFilesBrowser::setSelected(QSet<FileUrl> selected)
{
    set(m_selected, std::move(selected));
}

void RemoteFilesBrowser::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    mutate([&] {
        m_query = query;
        // The selection is dropped so that it cannot hold rows the new query hides. While work
        // runs, the message is its progress text and stays.
        m_selected.clear();
        if (!m_busy)
            m_message.reset();
    });
}

// Sorts the rows already held, without reading the folder again.
void RemoteFilesBrowser::setOrder(RemoteFiles::Order order)
{
    if (order == m_order)
        return;
    mutate([&] {
        m_order = std::move(order);
        m_items = RemoteFiles::sorted(std::move(m_items), m_order);
    });
}

void RemoteFilesBrowser::setFinding(bool finding)
{
    set(m_finding, finding);
}

QString RemoteFilesBrowser::reviewTitle()
{
    return QStringLiteral("Copy files to this folder?");
}

// Names at most four files: four are listed in full, while five or more show the first four and an
// ellipsis.
QString RemoteFilesBrowser::reviewMessage(const RemoteFiles::Paste& paste)
{
    QStringList names;
    for (std::size_t i = 0; i < paste.files.size() && i < 4; ++i)
        names << displayText(paste.files[i].url.displayName());
    QString list = names.join(QStringLiteral(", "));
    if (paste.files.size() >= 5)
        list += QStringLiteral("…");
    const QString path = paste.destination ? displayText(paste.destination->url().displayPath()) : QString();
    return path + QStringLiteral("\n\n") + list + QStringLiteral("\n\nExisting names will be skipped. Originals stay in place.");
}

QString RemoteFilesBrowser::reviewButton(const RemoteFiles::Paste& paste)
{
    const std::size_t n = paste.files.size();
    return QStringLiteral("Copy ") + count(qint64(n)) + (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

} // namespace molvik
