/*
 * Gives the file tests real files to work on and short ways to state which failure they expect. A
 * tree makes its folder when constructed and removes it when destroyed, and its helpers take paths
 * relative to that root. Bytes become URLs through FileUrl, so names that aren't UTF-8 survive.
 * The free functions turn thrown failures into values that can be compared, and let a test act in
 * the middle of an operation that polls for cancellation.
 */
#pragma once

#include "health/storage/FileUrl.h"
#include "remote/mac/files/RemoteFiles.h"

#include <QByteArray>
#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik::test {

// A private temporary tree, named and read by bytes so that any name the
// file system allows can be made.
class Tree {
public:
    Tree()
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable buffer
        // of its own.
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/molvik-files-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data()))
            m_root = made;
    }
    // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed.
    // FTW_PHYS keeps the walk from following links, so a link to /etc is removed as a link and its
    // target is left alone.
    ~Tree()
    {
        ::nftw(m_root.constData(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
               64, FTW_DEPTH | FTW_PHYS);
    }
    // A copy would share the root, and the first one destroyed would delete the other's files.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const QByteArray& root() const { return m_root; }
    QByteArray path(const QByteArray& relative) const { return m_root + '/' + relative; }
    QUrl url(const QByteArray& relative) const { return FileUrl::fromPath(path(relative)).toUrl(); }

    void file(const QByteArray& relative, const QByteArray& bytes = "data", mode_t mode = 0644) const
    {
        // The umask can clear bits of the mode given to open, so fchmod sets the exact mode
        // afterwards.
        const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << relative.constData() << ": " << std::strerror(errno);
        ASSERT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
        ::fchmod(fd, mode);
        ::close(fd);
    }
    void folder(const QByteArray& relative) const { ASSERT_EQ(::mkdir(path(relative).constData(), 0755), 0); }
    void link(const QByteArray& target, const QByteArray& relative) const
    {
        ASSERT_EQ(::symlink(target.constData(), path(relative).constData()), 0);
    }
    bool exists(const QByteArray& relative) const
    {
        // lstat looks at the link itself, so a dangling link still counts as existing.
        struct stat st;
        return ::lstat(path(relative).constData(), &st) == 0;
    }
    QByteArray read(const QByteArray& relative) const
    {
        QByteArray out;
        const int fd = ::open(path(relative).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "<missing>";
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
        ::close(fd);
        return out;
    }
    // The names in a folder of the tree, "." and ".." left out.
    QList<QByteArray> names(const QByteArray& relative = {}) const
    {
        QList<QByteArray> out;
        if (DIR* dir = ::opendir(relative.isEmpty() ? m_root.constData() : path(relative).constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                const QByteArray name(entry->d_name);
                if (name != "." && name != "..")
                    out << name;
            }
            ::closedir(dir);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The root folder of a folder in the tree.
    RemoteFiles::FolderRef open(const QByteArray& relative) const { return RemoteFiles::Folder::root(url(relative)); }

private:
    QByteArray m_root;
};

// The failure an operation throws, or none.
inline std::optional<RemoteFiles::Failure> failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const RemoteFiles::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

inline RemoteFiles::Failure issue(RemoteFiles::Issue issue)
{
    return RemoteFiles::Failure::of(issue);
}

// A cancellation question that runs act on its nth call and never stops.
inline RemoteFiles::Cancelled onPoll(int nth, std::function<void()> act)
{
    // The count is shared because std::function may be copied, and the copies must count together.
    // With nth 2, the second poll acts and the others just answer false.
    auto calls = std::make_shared<int>(0);
    return [calls, nth, act = std::move(act)] {
        if (++*calls == nth)
            act();
        return false;
    };
}

} // namespace molvik::test
