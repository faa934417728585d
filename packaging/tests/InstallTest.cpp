#include "platform/linux/XdgAutostart.h"
#include "testsupport/TempFolder.h"

#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

struct Result {
    int exitCode = -1;
    QString output; // standard output and error together
};

Result run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, program + QStringLiteral(" did not finish: ") + process.errorString()};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// desktop-file-validate prints errors, warnings and hints; a clean entry
// gives none of them.
void expectValidEntry(const QString& path)
{
    const Result validate = run(QStringLiteral("desktop-file-validate"), {path});
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    EXPECT_EQ(validate.output.toStdString(), "");
}

QStringList lines(const QString& path)
{
    return QString::fromUtf8(TempFolder::read(path)).split(QLatin1Char('\n'));
}

} // namespace

TEST(Install, AStagedInstallLaysOutTheProgramItsEntryAndItsIcons)
{
    TempFolder stage;
    // A prefix with a space: the entry must quote the program it names.
    const QString prefix = QStringLiteral("/opt/Molvik 1");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), stage.path());
    const Result install = run(QStringLiteral(MOLVIK_CMAKE),
                            {QStringLiteral("--install"), QStringLiteral(MOLVIK_BUILD_DIR), QStringLiteral("--prefix"),
                             prefix},
                            environment);
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    const QString root = stage.path() + prefix;

    const QFileInfo program(root + QStringLiteral("/bin/molvik"));
    EXPECT_TRUE(program.isFile() && program.isExecutable()) << program.filePath().toStdString();
    const QFileInfo movies(root + QStringLiteral("/bin/molvik-movie"));
    EXPECT_TRUE(movies.isFile() && movies.isExecutable()) << movies.filePath().toStdString();
    // The camera's module, where the program looks for it, loads with its
    // libraries and has its entry.
    QLibrary camera(root + QStringLiteral("/bin/" MOLVIK_MODULES_FROM_PROGRAM "/camera.so"));
    EXPECT_TRUE(camera.resolve("molvik_camera_source")) << camera.errorString().toStdString();
#ifdef MOLVIK_SPEECH_HELPER_BUILT
    const QFileInfo helper(root + QStringLiteral("/bin/molvik-speech"));
    EXPECT_TRUE(helper.isFile() && helper.isExecutable()) << helper.filePath().toStdString();
#endif

    const QString entry = root + QStringLiteral("/share/applications/molvik.desktop");
    expectValidEntry(entry);
    const QStringList text = lines(entry);
    // The installed program, by the path it has once the staging folder is gone.
    EXPECT_TRUE(text.contains(QStringLiteral(R"(Exec="/opt/Molvik 1/bin/molvik" %u)"))) << text.join('\n').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Icon=molvik")));
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/molvik;x-scheme-handler/trelvack;")));

    // The local web player's script, where the program looks for it: ../share/molvik.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/share/molvik/Player/local.mjs")).isFile());
    // The sign-in-screen helper's installer, its drop-in and the build number
    // the installed copy is matched by.
    for (const char* file : {"login-window-helper.sh", "login-window.conf", "build"})
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/share/molvik/") + QLatin1String(file)).isFile()) << file;
    // The tour movie a new library starts with: an MPEG-4 file small enough
    // for the tour refresh to recognise.
    const QByteArray tour = TempFolder::read(root + QStringLiteral("/share/molvik/Tour.mp4"));
    EXPECT_EQ(tour.mid(4, 4), "ftyp");
    EXPECT_GT(tour.size(), 1000);
    EXPECT_LE(tour.size(), 4000000);
#ifdef MOLVIK_SAMPLE_BUILT
    // The AI-edit trial's narrated sample beside it.
    EXPECT_EQ(TempFolder::read(root + QStringLiteral("/share/molvik/NarratedTour.mp4")).mid(4, 4), "ftyp");
#endif

    const QString icons = root + QStringLiteral("/share/icons/hicolor");
    QSvgRenderer svg(icons + QStringLiteral("/scalable/apps/molvik.svg"));
    EXPECT_TRUE(svg.isValid());
    EXPECT_EQ(svg.defaultSize(), QSize(64, 64));
    for (int side : {48, 128, 256}) {
        SCOPED_TRACE(side);
        const QImage png(icons + QStringLiteral("/%1x%1/apps/molvik.png").arg(side));
        ASSERT_EQ(png.size(), QSize(side, side));
        // Transparent corners around the opaque square with the bird.
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(png.pixel(side / 2, side / 2)), 255);
    }
}

TEST(Install, TheAutostartEntryValidatesForAnyProgramPath)
{
    TempFolder folder;
    for (const char* program : {"/usr/bin/molvik", "/opt/Molvik 1/bin/molvik", "/home/a\"b$c`d\\e%f/molvik"}) {
        SCOPED_TRACE(program);
        const QByteArray entry = XdgAutostart::entry(QString::fromUtf8(program));
        ASSERT_FALSE(entry.isEmpty());
        expectValidEntry(folder.write(QStringLiteral("molvik.desktop"), entry));
    }
}
