#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <vector>

#include <unistd.h>

namespace molvik::test {

// A memory figure of /proc/<pid>/status ("VmRSS:", "RssAnon:", …) in MB;
// pid 0 is this process. 0 when it cannot be read.
inline double statusMb(qint64 pid, const char* field)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The same figure summed over pid and every process below it (its children,
// theirs, …), as a system monitor's tree shows them; pid 0 is this process.
inline double treeStatusMb(qint64 pid, const char* field)
{
    if (pid == 0)
        pid = ::getpid();
    std::map<qint64, std::vector<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 id = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The name in parentheses may hold spaces: the parent follows its last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children[rest[1].toLongLong()].push_back(id);
    }
    double total = 0;
    std::vector<qint64> pending{pid};
    while (!pending.empty()) {
        const qint64 next = pending.back();
        pending.pop_back();
        total += statusMb(next, field);
        const auto below = children.find(next);
        if (below != children.end())
            pending.insert(pending.end(), below->second.begin(), below->second.end());
    }
    return total;
}

} // namespace molvik::test
