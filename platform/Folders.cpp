#include "platform/Folders.h"

#include "platform/Files.h"

#include <QDir>

namespace molvik {

namespace {
QString xdg(const QProcessEnvironment& env, const char* name, const QString& home, const char* fallback)
{
    const QString value = env.value(QString::fromLatin1(name));
    // Relative values are invalid by the base-directory rules.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return home + QLatin1Char('/') + QLatin1String(fallback);
}
} // namespace

AppFolders AppFolders::fromEnvironment(const QProcessEnvironment& env)
{
    const QString home = env.value(QStringLiteral("HOME"), QDir::homePath());
    AppFolders f;
    f.applicationSupport = xdg(env, "XDG_DATA_HOME", home, ".local/share");
    f.caches = xdg(env, "XDG_CACHE_HOME", home, ".cache");
    f.config = xdg(env, "XDG_CONFIG_HOME", home, ".config");
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    f.privateTemp = (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
                        ? runtime + QStringLiteral("/molvik")
                        : f.caches + QStringLiteral("/molvik/tmp");
    return f;
}

AppFolders AppFolders::under(const QString& root)
{
    return {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/config"),
            root + QStringLiteral("/tmp")};
}

QString AppFolders::ensurePrivateTemp() const
{
    return ensurePrivateFolder(privateTemp) ? privateTemp : QString();
}

} // namespace molvik
