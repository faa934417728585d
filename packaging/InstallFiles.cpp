// Writes the files an installed copy needs beside the program:
//   molvik-install-files icons <folder> <side>...
//       the icon as molvik.svg and one molvik-<side>.png per side
//   molvik-install-files entry <template> <program> <output>
//       the desktop entry, its Exec line naming the installed program
#include "app/Brand.h"
#include "platform/Files.h"
#include "platform/linux/XdgAutostart.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// Owner may write, everyone may read, because other users of the computer need the installed icons
// and entry too.
constexpr QFileDevice::Permissions kReadable = molvik::kOwnerReadWrite | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Returns the exit status, so a caller can report and leave in one statement.
int fail(const QString& message)
{
    std::fprintf(stderr, "molvik-install-files: %s\n", qPrintable(message));
    return 1;
}

// Stops at the first failure; files written before it stay in the folder.
int writeIcons(const QString& folder, const QStringList& sides)
{
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create ") + folder);
    QString error;
    if (!molvik::writeFileAtomically(folder + QStringLiteral("/molvik.svg"), molvik::Brand::iconSvg(), kReadable,
                                     &error))
        return fail(error);
    for (const QString& text : sides) {
        bool ok = false;
        const int side = text.toInt(&ok);
        // Sizes from 1 to 1024 pass: "48" gives molvik-48.png, while "0", "1025" and "big" end the
        // run.
        if (!ok || side <= 0 || side > 1024)
            return fail(QStringLiteral("not an icon size: ") + text);
        const QString path = folder + QStringLiteral("/molvik-%1.png").arg(side);
        const QImage image = molvik::Brand::iconImage(side);
        // The PNG is encoded in memory first, so a failed encoding leaves no file behind, and the
        // atomic writer gets complete bytes.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG"))
            return fail(QStringLiteral("cannot draw ") + path);
        if (!molvik::writeFileAtomically(path, png, kReadable, &error))
            return fail(error);
    }
    return 0;
}

int writeEntry(const QString& templatePath, const QString& program, const QString& output)
{
    QFile file(templatePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + templatePath);
    // Splitting and joining at the same character keeps all other lines as they were, including a
    // final line break.
    QByteArrayList lines = file.readAll().split('\n');
    bool found = false;
    for (QByteArray& line : lines) {
        // Each line with this prefix is rewritten, not just the first. A TryExec line doesn't
        // match.
        if (!line.startsWith("Exec="))
            continue;
        // The template names the program bare; its arguments stay.
        const qsizetype space = line.indexOf(' ');
        // The space stays with the arguments: "Exec=molvik %u" has it at 11, leaving " %u" to
        // follow the new, quoted path.
        const QByteArray arguments = space < 0 ? QByteArray() : line.mid(space);
        // An empty entry means the path can't be expressed, so this is asked before the line is
        // changed.
        if (molvik::XdgAutostart::entry(program).isEmpty())
            return fail(QStringLiteral("the program path cannot be written into an Exec line"));
        line = "Exec=" + molvik::XdgAutostart::execArgument(program).toUtf8() + arguments;
        found = true;
    }
    // Checked before writing, so a template without the line leaves the output untouched.
    if (!found)
        return fail(templatePath + QStringLiteral(" has no Exec line"));
    QString error;
    if (!molvik::writeFileAtomically(output, lines.join('\n'), kReadable, &error))
        return fail(error);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // A folder without sizes is accepted and gets just the SVG.
    if (args.size() >= 2 && args[0] == QLatin1String("icons"))
        return writeIcons(args[1], args.mid(2));
    if (args.size() == 4 && args[0] == QLatin1String("entry"))
        return writeEntry(args[1], args[2], args[3]);
    return fail(QStringLiteral("usage: icons <folder> <side>... | entry <template> <program> <output>"));
}
