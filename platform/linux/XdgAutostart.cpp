/*
 * Registers the program to start at login by writing a desktop entry, and unregisters it by
 * deleting that file. The file is the only record: the status is read from disk on each call, so
 * changes made by the desktop's own settings are seen. Registering builds the text, makes sure the
 * folder exists and then writes the entry, and failures are thrown as LoginItemsError.
 */
#include "platform/linux/XdgAutostart.h"

#include "platform/Files.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcAutostart, "autostart")

namespace {
// A desktop entry is a few hundred bytes.
constexpr qint64 kMaxEntry = 64 * 1024;
} // namespace

XdgAutostart::XdgAutostart(QString configHome, QString program)
    : m_configHome(std::move(configHome)), m_program(std::move(program))
{
    // Writers that died left their temporary files; this start is the next.
    if (!m_configHome.isEmpty())
        AtomicFile::removeStale(entryPath());
}

// With an empty config home this would point at /autostart in the file system's root, so callers
// check for that first.
QString XdgAutostart::entryPath() const
{
    return m_configHome + QStringLiteral("/autostart/molvik.desktop");
}

// For example, /opt/a$b/50% becomes "/opt/a\\$b/50%%" with its quotes, and a single backslash
// becomes four.
QString XdgAutostart::execArgument(const QString& program)
{
    // Inside double quotes the Exec rules escape " ` $ and \ with a
    // backslash; the value itself then escapes every backslash once more.
    // A literal % is written %%.
    QString quoted;
    for (QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray XdgAutostart::entry(const QString& program)
{
    // A line break in the path would end the Exec line and turn the rest into further keys of the
    // entry.
    for (QChar c : program)
        if (c.category() == QChar::Other_Control)
            return {};
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Molvik\n"
                                  "Comment=Starts quietly in the tray.\n"
                                  "Exec=%1\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(execArgument(program));
    return text.toUtf8();
}

LoginItems::Status XdgAutostart::status() const
{
    if (m_configHome.isEmpty() || m_program.isEmpty())
        return Status::notFound;
    // Not a FIFO or a device: reading one would block or never end.
    const FileRead file = readRegularFile(entryPath(), kMaxEntry);
    // A missing entry and one that can't be read both count as not registered.
    if (file.outcome != FileRead::Outcome::read)
        return Status::notRegistered;
    bool inEntry = false;
    for (const QByteArray& raw : file.bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Keys count only inside this group; a Hidden key in some other group says nothing
            // about the entry itself.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        // Either key alone switches the entry off. If both are absent, it counts as enabled.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return Status::notRegistered;
    }
    return Status::enabled;
}

void XdgAutostart::setRegistered(bool on)
{
    if (m_configHome.isEmpty() || m_program.isEmpty())
        throw LoginItemsError("no autostart folder or program");
    if (on) {
        // Built before anything on disk is touched, so a path that can't be written leaves an
        // existing entry as it was.
        const QByteArray text = entry(m_program);
        if (text.isEmpty())
            throw LoginItemsError("the program path cannot be written into an autostart entry");
        const QString folder = QFileInfo(entryPath()).path();
        if (!ensureFolder(folder, kOwnerOnlyFolder))
            throw LoginItemsError("cannot create the autostart folder");
        QString error;
        if (!writeFileAtomically(entryPath(), text, kOrdinaryFile, &error)) {
            qCWarning(lcAutostart) << "writing the autostart entry failed:" << error;
            throw LoginItemsError(error.toStdString());
        }
        return;
    }
    const QByteArray path = QFile::encodeName(entryPath());
    // An entry that is already gone is the wanted result, not an error.
    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        // Logging may change errno, so it is kept for the exception.
        const int err = errno;
        qCWarning(lcAutostart) << "removing the autostart entry failed:" << std::strerror(err);
        throw LoginItemsError(std::strerror(err));
    }
}

} // namespace molvik
