#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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

} // namespace molvik::test
