/*
 * Exercises the index of source filenames in a chosen folder in two ways: through the static scan,
 * which returns its list directly, and through a workspace object, whose select starts an index
 * that finishes later. Tests of the second kind must pump the event loop until indexing ends
 * before they read the finished paths, label or files. The workspace objects of one test share its
 * in-memory defaults, which is how a remembered folder reaches a later object.
 */
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/TempFolder.h"
#include "voice/VoiceWorkspace.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

struct VoiceWorkspaceTest : ::testing::Test {
    TempFolder project;
    TempFolder outside;
    MemoryDefaults defaults;

    // The location is relative to the project folder, while the target is used as given, so
    // callers pass absolute paths. A failed ASSERT leaves only this helper; the calling test
    // carries on.
    void link(const QString& target, const QString& at) const
    {
        ASSERT_TRUE(QFile::link(target, project.file(at)));
    }
    void waitForIndex(const VoiceWorkspace& workspace) const
    {
        ASSERT_TRUE(pumpUntil([&] { return !workspace.indexing(); }));
    }
};

} // namespace

TEST_F(VoiceWorkspaceTest, ListsSourceNamesAndLeavesOutHiddenSkippedAndLinkedOnes)
{
    // Five of these fourteen survive. Makefile and notes.txt.bak show that the last suffix
    // decides, README.MD that its case doesn't matter, and deep/build and src/coverage that
    // skipped folders are recognised at any depth. The last name holds a tab.
    for (const char* path : {"main.swift", "Sources/App/main.swift", "README.MD", "dist.js", "Makefile", "notes.txt.bak",
                             "node_modules/pkg/index.js", "deep/build/gen.c", "src/coverage/x.py", ".git/config.json",
                             ".hidden.py", "src/.env/a.py", "docs/guide.md", "a\tb.py"})
        project.write(QString::fromLatin1(path), "x");
    outside.write(QStringLiteral("secret.py"), "x");
    link(outside.path(), QStringLiteral("elsewhere"));
    link(outside.file(QStringLiteral("secret.py")), QStringLiteral("linked.py"));
    // This target lies inside the project, so following the link would list the same file again as
    // loop/App/main.swift.
    link(project.file(QStringLiteral("Sources")), QStringLiteral("loop"));

    const QStringList found = VoiceWorkspace::scan(project.path());
    // The comparison includes order: capitals sort before lower-case letters, so README.MD comes
    // first.
    EXPECT_EQ(found, (QStringList{QStringLiteral("README.MD"), QStringLiteral("Sources/App/main.swift"),
                                  QStringLiteral("dist.js"), QStringLiteral("docs/guide.md"),
                                  QStringLiteral("main.swift")}));
}

TEST_F(VoiceWorkspaceTest, AChosenLinkToTheFolderIsResolvedOnce)
{
    outside.write(QStringLiteral("app/x.ts"), "x");
    link(outside.path(), QStringLiteral("project"));
    // A link chosen as the root is followed, unlike links found below it, and the results are
    // relative to its target.
    EXPECT_EQ(VoiceWorkspace::scan(project.file(QStringLiteral("project"))), QStringList{QStringLiteral("app/x.ts")});
    EXPECT_TRUE(VoiceWorkspace::scan(project.file(QStringLiteral("missing"))).isEmpty());
}

TEST_F(VoiceWorkspaceTest, StopsAtTheCapAndSaysSo)
{
    // With the cap at 5000 this makes 5037 files, spread over d0 to d9, so the limit has to hold
    // across folders.
    const int total = int(VoiceWorkspace::kLimit) + 37;
    for (int i = 0; i < total; ++i)
        project.write(QStringLiteral("d%1/f%2.c").arg(i % 10).arg(i), QByteArray());
    VoiceWorkspace workspace(defaults);
    workspace.select(project.path());
    // No events have been pumped since select, so the workspace must still show its pending state.
    EXPECT_TRUE(workspace.indexing());
    EXPECT_TRUE(workspace.paths().isEmpty());
    const QString name = QDir(project.path()).dirName();
    EXPECT_EQ(workspace.label(), QStringLiteral("Indexing filenames in ") + name + QStringLiteral("…"));
    waitForIndex(workspace);
    EXPECT_EQ(workspace.paths().size(), VoiceWorkspace::kLimit);
    EXPECT_TRUE(std::is_sorted(workspace.paths().begin(), workspace.paths().end()));
    EXPECT_EQ(workspace.label(), name + QStringLiteral(" · 5000 files (limit)"));
}

TEST_F(VoiceWorkspaceTest, CancellationStopsTheWalkBeforeTheNextItem)
{
    for (int i = 0; i < 50; ++i)
        project.write(QStringLiteral("f%1.c").arg(i), QByteArray());
    int asked = 0;
    // The callback says no ten times and yes on the eleventh call. One question per item in a flat
    // folder therefore leaves exactly ten files.
    const QStringList found = VoiceWorkspace::scan(project.path(), [&] { return ++asked > 10; });
    EXPECT_EQ(found.size(), 10);
    EXPECT_TRUE(VoiceWorkspace::scan(project.path(), [] { return true; }).isEmpty());
}

TEST_F(VoiceWorkspaceTest, ALaterChoiceOrRemovalDropsTheEarlierIndex)
{
    project.write(QStringLiteral("a.py"), "x");
    outside.write(QStringLiteral("b.py"), "x");
    VoiceWorkspace workspace(defaults);
    workspace.select(project.path());
    // Chosen while the first index is still pending, whose result must not replace or join this
    // one.
    workspace.select(outside.path());
    waitForIndex(workspace);
    EXPECT_EQ(workspace.paths(), QStringList{QStringLiteral("b.py")});

    workspace.select(project.path());
    // Removal takes effect at once, without pumping events, and also erases the stored folder.
    workspace.select(std::nullopt);
    EXPECT_FALSE(workspace.indexing());
    EXPECT_TRUE(workspace.paths().isEmpty());
    EXPECT_EQ(workspace.label(), VoiceWorkspace::kNoneLabel);
    EXPECT_FALSE(defaults.contains(VoiceWorkspace::kKey));
    // The removed folder's walk ends unseen.
    workspace.select(outside.path());
    waitForIndex(workspace);
    EXPECT_EQ(workspace.paths(), QStringList{QStringLiteral("b.py")});
}

TEST_F(VoiceWorkspaceTest, TheFolderSurvivesARestartAndOnlyEditorsGetTheNames)
{
    project.write(QStringLiteral("src/app.rs"), "x");
    {
        // The inner scope destroys this workspace before the next is built, so only the defaults
        // carry the folder over.
        VoiceWorkspace first(defaults);
        EXPECT_EQ(first.label(), VoiceWorkspace::kFirstLabel);
        first.select(project.path());
        waitForIndex(first);
    }
    EXPECT_EQ(QUrl(*defaults.string(VoiceWorkspace::kKey)).toLocalFile(), project.path());
    VoiceWorkspace again(defaults);
    EXPECT_EQ(again.folder(), project.path());
    // No select is needed here: construction restores the folder and starts a fresh index.
    waitForIndex(again);
    const QStringList names{QStringLiteral("src/app.rs")};
    EXPECT_EQ(again.files(QStringLiteral("Cursor")), names);
    // The editor's name may sit inside a longer description, but the bare word Editor below isn't
    // enough.
    EXPECT_EQ(again.files(QStringLiteral("WINDSURF Next com.example.windsurf")), names);
    EXPECT_TRUE(again.files(QStringLiteral("Text Editor")).isEmpty());
}
