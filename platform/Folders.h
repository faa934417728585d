#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace molvik {

// Where the application keeps its files, after the XDG base directories:
// "Application Support" is the data home, caches the cache home, the user
// defaults file lives in the config home, and private temporary files go in
// a 0700 folder of the runtime directory (else of the cache home).
struct AppFolders {
    QString applicationSupport;
    QString caches;
    QString config;
    QString privateTemp;

    static AppFolders fromEnvironment(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // All four below one root; for tests.
    static AppFolders under(const QString& root);

    QString defaultsFile() const { return config + QStringLiteral("/molvik/defaults.json"); }
    // Creates privateTemp with 0700 on first use; empty when that fails.
    QString ensurePrivateTemp() const;
};

// The user's own folders as the XDG user directories name them
// ($XDG_CONFIG_HOME/user-dirs.dirs), as bytes: a folder set there need not be
// UTF-8. A folder not set there is the home folder's folder of the English
// name; one set to the home folder itself is switched off (empty).
struct UserFolders {
    enum class Kind { desktop, documents, downloads, music, pictures, videos };
    static QByteArray path(Kind kind, const QByteArray& home,
                           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // The folder's name as a file manager shows it: its last component.
    static QString name(const QByteArray& path);
};

} // namespace molvik
