#pragma once

#include "health/storage/FileTree.h"
#include "health/storage/FileUrl.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class Clipboard;
class RemoteMac;

// Folders of a share (or of this computer) listed without following links,
// and files copied into them without ever replacing a name. Everything here
// is a value or an immutable shared object; the functions block on the file
// system, so the browser runs them off the main thread.
namespace RemoteFiles {

enum class Issue { noFiles, unsupported, clipboard, folderChanged, sourceChanged };
QString description(Issue issue);

// What an operation throws: one of the model's issues, a system error
// (errno, EIO for a code that is not a known one) or the task's cancellation.
class Failure : public std::exception {
public:
    enum class Kind { issue, system, cancelled };
    static Failure of(Issue issue) { return Failure(Kind::issue, issue, 0); }
    static Failure system(int code);
    static Failure cancelled() { return Failure(Kind::cancelled, Issue::noFiles, 0); }

    Kind kind() const { return m_kind; }
    std::optional<Issue> issue() const;
    int code() const { return m_code; }
    QString description() const;
    const char* what() const noexcept override { return "remote files failure"; }
    bool operator==(const Failure& other) const
    {
        return m_kind == other.m_kind && m_issue == other.m_issue && m_code == other.m_code;
    }

private:
    Failure(Kind kind, Issue issue, int code) : m_kind(kind), m_issue(issue), m_code(code) {}
    Kind m_kind;
    Issue m_issue;
    int m_code;
};

// Polled where work may stop, and true ends it there: before each file of a
// paste, after each chunk of a file's data and just before its rename.
using Cancelled = std::function<bool()>;

// The URL test every operation applies: a plain file URL (no host, user,
// port, query or fragment) whose absolute path holds no control character
// and no component that is ".", ".." or has an encoded "/".
bool valid(const QUrl& url);
// The same test for a path already decoded to bytes.
bool validPath(const QByteArray& path);

using Identity = filetree::FileKey;

// An opened folder as it was first seen. Every use opens it again through its
// whole chain of parents and compares each level's identity.
class Folder {
public:
    // A folder the user picked; throws folderChanged when the URL fails the
    // test or names no directory.
    static std::shared_ptr<const Folder> root(const QUrl& url);
    // A folder as a listing of parent saw it.
    Folder(FileUrl url, std::shared_ptr<const Folder> parent, Identity identity);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const FileUrl& url() const { return m_url; }
    const std::shared_ptr<const Folder>& parent() const { return m_parent; }
    // Access to a URL needs no grant on this system.
    bool scoped() const { return false; }
    const Identity& identity() const { return m_identity; }

    // A verified descriptor of this folder; throws folderChanged.
    filetree::Fd openDirectory() const;

private:
    FileUrl m_url;
    // Mutable only so that the destructor can unlink a long chain in a loop.
    mutable std::shared_ptr<const Folder> m_parent;
    Identity m_identity;
};

using FolderRef = std::shared_ptr<const Folder>;

// A regular file as it was first seen.
// A file under a temporary name, removed with this object unless kept.
class Temporary;

// Removes what a run that ended mid-copy left in a folder: our temporaries
// (".molvik-" and a UUID, 0600, ours) changed before the cutoff; answers
// how many went.
int removeLeftovers(int directory, const timespec& before);

struct Entry {
    FileUrl url;
    std::int64_t size = 0;
    Identity identity;
    std::int64_t modifiedSeconds = 0;
    std::uint32_t modifiedNanos = 0;

    // Throws unsupported for a bad URL or name, or an object that is not a
    // regular file; sourceChanged when it cannot be examined.
    static Entry make(const FileUrl& url, const std::optional<filetree::Node>& info = std::nullopt);
    // Throws sourceChanged unless the descriptor is still this file, unchanged.
    void check(int fd) const;
    // Copies the file into an open, verified folder under its own name
    // through a temporary one; false when the name exists (before or at the
    // rename). Throws sourceChanged, a system error or the cancellation;
    // nothing of a failed copy remains.
    bool copy(int directory, const Cancelled& cancelled = {}) const;
    // The copy's first half: the file written and checked under a temporary
    // name that goes with the result unless kept; none when the name exists.
    std::optional<Temporary> stage(int directory, const Cancelled& cancelled = {}) const;
    bool operator==(const Entry&) const = default;
};

// One row of a listing.
struct Item {
    FileUrl id;
    std::optional<std::int64_t> bytes; // none for a folder
    std::int64_t modified = 0;         // whole seconds since 1970
    std::optional<Entry> file;
    FolderRef directory;

    QByteArray name() const { return id.lastComponent(); }
    QString displayName() const;
    std::int64_t size() const { return bytes.value_or(-1); }
    bool isFolder() const { return directory != nullptr; }
    QDateTime modifiedDate() const { return QDateTime::fromSecsSinceEpoch(modified); }
};

struct SortKey {
    enum class Field { name, modified, size };
    Field field = Field::name;
    bool ascending = true;
    bool operator==(const SortKey&) const = default;
};
using Order = std::vector<SortKey>;

// Folders first whatever the direction, then the first key that differs,
// then the names.
std::vector<Item> sorted(std::vector<Item> items, const Order& order);
// The items whose name contains the trimmed query, insensitive to case and
// accents; every item for an empty query.
std::vector<Item> visible(const std::vector<Item>& items, const QString& query);

// The visible regular files and real folders of the same volume, sorted
// when order is not empty. Throws folderChanged or the listing's system error.
std::vector<Item> browse(const FolderRef& folder, const Order& order);

struct Copied {
    int copied = 0;
    int skipped = 0;
    bool operator==(const Copied&) const = default;
};

// A verified request to copy files into a folder; nothing is written yet.
struct Paste {
    std::vector<Entry> files;
    FolderRef destination;

    // Throws noFiles for an empty list, else the first entry's failure.
    static Paste make(const QList<QUrl>& urls, FolderRef destination);
    // Copies every file in order; the first failure is thrown, and the files
    // copied before it stay.
    Copied perform(const Cancelled& cancelled = {}) const;
};

// The smb URL of a network computer's share; none for the web route.
std::optional<QUrl> share(const RemoteMac& mac);

// The file URLs on the clipboard; throws noFiles unless it holds a list of
// valid file URLs only.
QList<QUrl> read(const Clipboard& clipboard);
// Puts the entries' URLs on the clipboard as a file manager copies them;
// throws noFiles for none, clipboard when refused.
void write(const std::vector<Entry>& entries, Clipboard& clipboard);

} // namespace RemoteFiles

} // namespace molvik
