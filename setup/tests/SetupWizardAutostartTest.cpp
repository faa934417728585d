/*
 * Checks opening at login at two levels: the XDG autostart entry kept as a desktop file, and the
 * LoginItem that sits on a backend and turns its outcome into a status and an error. The entry
 * tests put a temporary folder in place of the configuration folder and edit the file directly, as
 * a desktop would. LoginItem runs first on a fake that can fail or ignore a call, then on the XDG
 * backend.
 */
#include "platform/LoginItems.h"
#include "platform/linux/XdgAutostart.h"
#include "testsupport/FakeLoginItems.h"
#include "testsupport/TempFolder.h"

#include <QFile>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace molvik;
using Status = LoginItems::Status;

TEST(XdgAutostart, WritesAndRemovesTheEntry)
{
    test::TempFolder temp;
    const QString config = temp.file("config");
    XdgAutostart autostart(config, "/opt/molvik/bin/molvik");
    EXPECT_EQ(autostart.entryPath(), config + "/autostart/molvik.desktop");
    EXPECT_EQ(autostart.status(), Status::notRegistered);

    autostart.setRegistered(true);
    EXPECT_EQ(autostart.status(), Status::enabled);
    const QByteArray text = test::TempFolder::read(autostart.entryPath());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/molvik/bin/molvik\"\n"));
    // The mask drops the file type bits, leaving the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(test::TempFolder::mode(autostart.entryPath()) & 0777, 0644u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(config + "/autostart").entryList(QDir::Files), QStringList{"molvik.desktop"});

    autostart.setRegistered(false);
    EXPECT_FALSE(QFile::exists(autostart.entryPath()));
    EXPECT_EQ(autostart.status(), Status::notRegistered);
    autostart.setRegistered(false); // already gone: not an error
}

TEST(XdgAutostart, AnEntrySwitchedOffInTheDesktopIsNotRegistered)
{
    test::TempFolder temp;
    XdgAutostart autostart(temp.path(), "/usr/bin/molvik");
    // Either key alone turns the entry off, though the file is there. Each pass writes the file
    // afresh, so the second does not depend on the first.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        temp.write("autostart/molvik.desktop", QByteArray("[Desktop Entry]\nType=Application\n") + line + "\n");
        EXPECT_EQ(autostart.status(), Status::notRegistered) << line;
        // Registering has to replace an entry that exists but is switched off; stopping at "the
        // file exists" would leave it off.
        autostart.setRegistered(true);
        EXPECT_EQ(autostart.status(), Status::enabled) << line;
    }
    // Keys of another group do not count.
    temp.write("autostart/molvik.desktop", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n");
    EXPECT_EQ(autostart.status(), Status::enabled);
}

TEST(XdgAutostart, ACrashedWritersLeftoversGoAndAnEntryThatIsNoFileIsNotRead)
{
    test::TempFolder temp;
    const QString stale = temp.write("autostart/.molvik.desktop.0123456789abcdef.tmp", "half");
    const QString foreign = temp.write("autostart/.other.desktop.0123456789abcdef.tmp", "not ours");
    XdgAutostart autostart(temp.path(), "/usr/bin/molvik");
    // Nothing is called between construction and this check, so the constructor does the clearing.
    // It goes by the entry's own name: the other file has the same pattern but belongs to
    // other.desktop, and stays.
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(foreign));

    // A FIFO would block the read for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(autostart.entryPath()).constData(), 0600), 0);
    EXPECT_EQ(autostart.status(), Status::notRegistered);
}

TEST(XdgAutostart, ExecQuotingAndUnusablePaths)
{
    EXPECT_EQ(XdgAutostart::execArgument("/a b/molvik"), "\"/a b/molvik\"");
    // Two layers of escaping add up. Quoting puts one backslash before a quote, dollar or
    // backtick, and the desktop file's string rule then doubles that backslash, so each of the
    // three ends up behind two.
    EXPECT_EQ(XdgAutostart::execArgument("/a\"$`/m"), "\"/a\\\\\"\\\\$\\\\`/m\"");
    // By the same two layers one backslash becomes two, then four.
    EXPECT_EQ(XdgAutostart::execArgument("/a\\b"), "\"/a\\\\\\\\b\"");
    // A percent sign starts a field code in Exec, so a literal one is doubled.
    EXPECT_EQ(XdgAutostart::execArgument("/100%/m"), "\"/100%%/m\"");
    // A newline would end the Exec line and let the rest of the path begin a key of its own, so no
    // entry is made at all.
    EXPECT_TRUE(XdgAutostart::entry("/a\nExec=evil").isEmpty());

    test::TempFolder temp;
    XdgAutostart noProgram(temp.path(), {});
    EXPECT_EQ(noProgram.status(), Status::notFound);
    EXPECT_THROW(noProgram.setRegistered(true), LoginItemsError);
    XdgAutostart newline(temp.path(), "/a\nb");
    EXPECT_THROW(newline.setRegistered(true), LoginItemsError);
    EXPECT_FALSE(QFile::exists(newline.entryPath()));
}

TEST(LoginItem, SetEnabledReportsWhatDidNotTake)
{
    test::FakeLoginItems backend;
    LoginItem item(&backend);
    EXPECT_TRUE(item.canChange());
    item.setEnabled(true);
    EXPECT_EQ(item.status(), Status::enabled);
    EXPECT_FALSE(item.error());
    item.setEnabled(true); // already on: nothing to do
    // A single "register" after two calls shows that the second never reached the backend.
    EXPECT_EQ(backend.calls, QStringList{"register"});

    backend.fails = true;
    item.setEnabled(false);
    EXPECT_EQ(item.error(), LoginItem::kUpdateFailed);
    EXPECT_EQ(item.status(), Status::enabled);

    backend.fails = false;
    // Here the backend reports no failure but its status stays as it was, so the problem shows
    // only by comparing the status with what was asked. It gets an error of its own, apart from
    // kUpdateFailed.
    backend.ignores = true;
    item.setEnabled(false);
    EXPECT_EQ(item.error(), LoginItem::kNotApplied);

    backend.current = Status::requiresApproval;
    item.setEnabled(false);
    EXPECT_FALSE(item.canChange());
    // The kNotApplied left by the call before is gone, and waiting for approval is not itself
    // reported as an error.
    EXPECT_FALSE(item.error());
    EXPECT_EQ(backend.calls.size(), 3);

    // Without a backend the item still answers, as not found and not changeable.
    LoginItem none(nullptr);
    EXPECT_EQ(none.status(), Status::notFound);
    EXPECT_FALSE(none.canChange());
}

TEST(LoginItem, RefreshReadsWhatTheDesktopChangedAndDropsTheError)
{
    test::TempFolder temp;
    XdgAutostart autostart(temp.path(), "/usr/bin/molvik");
    LoginItem item(&autostart);
    item.setEnabled(true);
    ASSERT_EQ(item.status(), Status::enabled);

    struct Case {
        const char* what;
        std::function<void()> change;
        Status status;
    };
    // The cases run in order and each starts from the state the one before left: enabled, switched
    // off, written again, removed. Every change goes around the item, so only refresh() can bring
    // it in.
    const Case cases[] = {
        {"switched off in the desktop",
         [&] { temp.write("autostart/molvik.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n"); },
         Status::notRegistered},
        {"entry written again", [&] { autostart.setRegistered(true); }, Status::enabled},
        {"entry removed", [&] { QFile::remove(autostart.entryPath()); }, Status::notRegistered},
    };
    for (const Case& c : cases) {
        // An error is planted each time, so that refresh() has one to drop.
        item.setError(LoginItem::kNotApplied);
        c.change();
        item.refresh();
        EXPECT_EQ(item.status(), c.status) << c.what;
        EXPECT_FALSE(item.error()) << c.what;
    }
}
