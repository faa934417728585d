/*
 * Deletes leftover previews and render work folders, found by name. remove() sweeps two folders in
 * turn into one pair of counts. Each sweep lists its folder, filters by the two name tests, checks
 * an entry's type without following a link, then unlinks it or hands it to removeTree. Entries are
 * reached through the descriptor of their open folder, so a path renamed meanwhile does not
 * redirect the deletion. An entry that cannot be read or removed is skipped and not counted.
 */
#include "edit/WorkshopLeftovers.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace molvik {

namespace {

bool isUuid(QStringView text)
{
    // 8-4-4-4-12 hexadecimal digits.
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    return true;
}

// Owns one descriptor and closes it on leaving scope, early returns included. Copying is deleted
// because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::vector<std::string> entriesOf(int folder)
{
    std::vector<std::string> names;
    // fdopendir takes over its descriptor and closedir closes it, so a duplicate is used and the
    // caller's folder stays open for the unlinks.
    const int copy = ::dup(folder);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Empties and removes the folder `name` in `parent`, opened without
// following a link; what is inside is removed by descriptor, links as links.
bool removeTree(int parent, const char* name, int depth = 0)
{
    // The named folder is depth 0, so levels 0 to 32 are entered; a deeper one stays, and its
    // parents then cannot be removed.
    if (depth > 32)
        return false;
    Fd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    for (const std::string& entry : entriesOf(folder.get())) {
        struct stat info {};
        if (::fstatat(folder.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            removeTree(folder.get(), entry.c_str(), depth + 1);
        else
            ::unlinkat(folder.get(), entry.c_str(), 0);
    }
    // Failures inside need no report of their own: an entry that remains makes this call fail, as
    // it takes an empty folder only.
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

void sweep(const QString& path, bool previews, WorkshopLeftovers& found)
{
    if (path.isEmpty())
        return;
    Fd folder(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return;
    for (const std::string& entry : entriesOf(folder.get())) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry));
        const bool preview = previews && WorkshopLeftovers::isPreviewName(name);
        const bool work = WorkshopLeftovers::isWorkFolderName(name);
        if (!preview && !work)
            continue;
        struct stat info {};
        if (::fstatat(folder.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (preview && S_ISREG(info.st_mode) && ::unlinkat(folder.get(), entry.c_str(), 0) == 0)
            ++found.previews;
        else if (work && S_ISDIR(info.st_mode) && removeTree(folder.get(), entry.c_str()))
            ++found.folders;
    }
}

} // namespace

bool WorkshopLeftovers::isPreviewName(const QString& name)
{
    // 36 + 4 = 40 characters. The suffix test runs first because chopped(4) needs at least four.
    return name.endsWith(QLatin1String(".mp4")) && isUuid(QStringView(name).chopped(4));
}

bool WorkshopLeftovers::isWorkFolderName(const QString& name)
{
    return name.startsWith(QLatin1String(".edit-")) && isUuid(QStringView(name).mid(6));
}

WorkshopLeftovers WorkshopLeftovers::remove(const QString& privateTemp, const QString& captures)
{
    WorkshopLeftovers found;
    sweep(privateTemp, true, found);
    // Captures holds the library's own movies, UUID-named too: only work folders go there.
    sweep(captures, false, found);
    return found;
}

// The lambda copies both paths, as it may run after the caller's strings are gone; the counts are
// dropped.
void WorkshopLeftovers::removeOffMainThread(const QString& privateTemp, const QString& captures)
{
    (void)QtConcurrent::run([privateTemp, captures] { remove(privateTemp, captures); });
}

} // namespace molvik
