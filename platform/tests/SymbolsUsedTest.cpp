#include "platform/Symbols.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace molvik;

// A name the code asks for without an icon draws nothing: a button without
// its picture, or a row without its mark. The requests are found in the
// sources, as literals on lines that hand a name to a symbol or button.
TEST(Symbols, EveryNameTheCodeAsksForHasItsIcon)
{
    static const QRegularExpression asks(QStringLiteral(R"re((?i)symbol|icon\w*\(|button\()re"));
    static const QRegularExpression literal(QStringLiteral(R"re(QStringLiteral\("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)"\))re"));
    const QString root = QStringLiteral(MOLVIK_SOURCE_DIR);
    QSet<QString> asked;
    for (const char* module : {"account", "app", "capture", "edit", "health", "library", "meetings", "platform",
                               "remote", "setup", "voice"}) {
        QDirIterator files(root + QLatin1Char('/') + QLatin1String(module), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/tests/")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                if (!asks.match(line).hasMatch())
                    continue;
                for (auto m = literal.globalMatch(line); m.hasNext();) {
                    const QString name = m.next().captured(1);
                    if (!Symbols::has(name))
                        ADD_FAILURE() << name.toStdString() << " in " << path.toStdString();
                    asked.insert(name);
                }
            }
        }
    }
    // The walk found the names the views use, so it reads the right tree.
    EXPECT_TRUE(asked.contains(QStringLiteral("gearshape")));
}
