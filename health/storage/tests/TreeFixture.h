#pragma once

#include "health/storage/FileUrl.h"
#include "health/storage/StorageTrash.h"
#include "testsupport/TempFolder.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik::test {

// A folder tree in a private temporary folder, named by raw bytes.
class Tree {
public:
    FileUrl root() const { return FileUrl::fromLocalFile(m_temp.path(), true); }
    QByteArray path(const QByteArray& relative) const { return root().path() + '/' + relative; }
    FileUrl url(const QByteArray& relative, bool directory = false) const
    {
        return FileUrl::fromPath(path(relative), directory);
    }

    void folder(const QByteArray& relative) const
    {
        QByteArray at = root().path();
        for (const QByteArray& piece : relative.split('/')) {
            at += '/' + piece;
            ::mkdir(at.constData(), 0755);
        }
    }
    // A file of size bytes of data (allocated in whole blocks).
    void file(const QByteArray& relative, qint64 size) const
    {
        const qsizetype slash = relative.lastIndexOf('/');
        if (slash > 0)
            folder(relative.left(slash));
        const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const QByteArray chunk(4096, 'x');
        for (qint64 done = 0; fd >= 0 && done < size;) {
            const ssize_t n = ::write(fd, chunk.constData(), size_t(std::min<qint64>(chunk.size(), size - done)));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
    }
    void link(const QByteArray& existing, const QByteArray& relative) const
    {
        ::link(path(existing).constData(), path(relative).constData());
    }
    void symlink(const QByteArray& target, const QByteArray& relative) const
    {
        ::symlink(target.constData(), path(relative).constData());
    }
    // The XDG user directories as the given user-dirs.dirs lines name them,
    // read from a config home of this tree's own for the rest of the case.
    void useUserDirs(const QByteArray& lines) const
    {
        folder("cfg");
        const int fd = ::open(path("cfg/user-dirs.dirs").constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, lines.constData(), size_t(lines.size())), ssize_t(lines.size()));
        ::close(fd);
        qputenv("XDG_CONFIG_HOME", path("cfg"));
    }
    // Allocated bytes of a path, as stat gives them.
    qint64 allocated(const QByteArray& relative) const
    {
        struct stat st;
        return ::lstat(path(relative).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
    }
    // The allocated bytes of the regular files under a folder as find sums
    // them, each inode once, staying on its file system.
    qint64 findBlocks(const QByteArray& relative = {}) const
    {
        QProcess find;
        find.start(QStringLiteral("find"), {QString::fromUtf8(relative.isEmpty() ? root().path() : path(relative)),
                                            QStringLiteral("-xdev"), QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-printf"), QStringLiteral("%i %b\n")});
        find.waitForFinished(60000);
        std::set<QByteArray> seen;
        qint64 sum = 0;
        for (const QByteArray& line : find.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2 && seen.insert(fields[0]).second)
                sum += fields[1].toLongLong() * 512;
        }
        return sum;
    }

private:
    TempFolder m_temp;
};

// A stand-in for the Trash eligibility rules: any regular file, with its
// identity as stat gives it now.
inline std::optional<StorageTrash::Candidate> statCandidate(const FileUrl& file, const FileUrl& folder, const FileUrl&)
{
    const auto node = filetree::statAt(AT_FDCWD, file.path().constData());
    if (!node || !node->isRegular())
        return std::nullopt;
    return StorageTrash::Candidate{file, node->allocated().value_or(-1), folder, StorageTrash::Identity::of(*node)};
}

// Runs body in a forked child with a private mount namespace, once mount
// has set up what the child alone sees; the child's figures come back. None
// when this machine gives no private mount namespace.
template <std::size_t N>
std::optional<std::array<qint64, N>> inMountNamespace(const std::function<bool()>& mount,
                                                      const std::function<std::array<qint64, N>()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        qint64 answer[N + 1] = {0};
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mount()) {
            answer[0] = 1;
            const std::array<qint64, N> figures = body();
            std::copy(figures.begin(), figures.end(), answer + 1);
        }
        (void)!::write(pipeFds[1], answer, sizeof answer);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    qint64 answer[N + 1] = {0};
    const bool read = ::read(pipeFds[0], answer, sizeof answer) == ssize_t(sizeof answer);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    if (!read || answer[0] != 1)
        return std::nullopt;
    std::array<qint64, N> figures;
    std::copy(answer + 1, answer + N + 1, figures.begin());
    return figures;
}

} // namespace molvik::test
