#pragma once

#include "platform/Folders.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace molvik::test {

// A private folder that is removed with the test.
class TempFolder {
public:
    TempFolder() : m_dir(QDir::tempPath() + QStringLiteral("/molvik-test-XXXXXX")) {}

    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes a file, making its folders.
    QString write(const QString& relative, const QByteArray& bytes) const;
    // Makes each path: one ending in "/" as a folder, any other as a file
    // holding bytes.
    void make(const QStringList& paths, const QByteArray& bytes) const;
    static QByteArray read(const QString& path);
    // Permission bits of a path, as stat gives them.
    static unsigned mode(const QString& path);
    AppFolders folders() const { return AppFolders::under(path()); }

private:
    QTemporaryDir m_dir;
};

} // namespace molvik::test
