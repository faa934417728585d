/*
 * Exercises QtClipboard against a second process on a real X display, in both directions. Either
 * the peer owns the clipboard and this process reads it through QtClipboard and RemoteFiles, or
 * this process writes and a short-lived reader reports back what it received. Payloads travel
 * between the two processes as hex, so that arbitrary bytes survive argument lists and text
 * output. Both tests begin with MOLVIK_ON_X11, and their remaining lines run only where that macro
 * does not return.
 */
#include "platform/linux/QtClipboard.h"
#include "remote/mac/files/RemoteFiles.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/OwnProcess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// The X11 clipboard between this process and a peer of its own, on the
// display the test command provides.
struct X11Clipboard : ::testing::Test {
    std::unique_ptr<QProcess> peer;

    void TearDown() override { stopPeer(); }
    void stopPeer()
    {
        // Ends the peer's input and gives it up to five seconds to exit. Resetting the pointer
        // then destroys the QProcess, which kills a child that is still running.
        if (peer) {
            peer->closeWriteChannel();
            peer->waitForFinished(5000);
            peer.reset();
        }
    }
    // The peer owns the clipboard with these types and data.
    bool serve(const QMap<QString, QByteArray>& offered)
    {
        // After the leading word the arguments alternate between type and hex data, so text/plain
        // with the data "a" becomes "text/plain" "61".
        QStringList args{QStringLiteral("serve")};
        for (auto it = offered.begin(); it != offered.end(); ++it)
            args << it.key() << QString::fromLatin1(it.value().toHex());
        // A test may serve several times in a row; only one peer is kept at a time.
        stopPeer();
        int changes = 0;
        const QMetaObject::Connection counting =
            QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&changes] { ++changes; });
        peer = std::make_unique<QProcess>();
        peer->start(QStringLiteral(MOLVIK_CLIPBOARD_PEER), args);
        const bool ready = peer->waitForReadyRead(test::kGiveUpMs) && peer->readAll().startsWith("ready");
        // The new owner is announced to us before we read.
        const bool heard = ready && test::pumpUntil([&changes] { return changes > 0; });
        // The lambda refers to the local counter, so the connection must be cut before this
        // function returns.
        QObject::disconnect(counting);
        return heard;
    }
    // What the peer reads from the clipboard, while this process serves it.
    QMap<QString, QByteArray> peerReads()
    {
        QProcess reader;
        reader.start(QStringLiteral(MOLVIK_CLIPBOARD_PEER), {QStringLiteral("read")});
        // This process has to answer the reader's clipboard request itself, so its event loop
        // keeps turning here. A blocking wait would leave the reader without its data.
        EXPECT_TRUE(test::pumpUntil([&] { return reader.state() == QProcess::NotRunning; }));
        QMap<QString, QByteArray> out;
        for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split('\t');
            // A usable line is a type, a tab and hex data. The empty piece after the last line
            // break has one part and is dropped.
            if (parts.size() == 2)
                out.insert(QString::fromLatin1(parts[0]), QByteArray::fromHex(parts[1]));
        }
        return out;
    }
};

// This is a macro because its return has to leave the test body itself, which a function could not
// do.
#define MOLVIK_ON_X11()                                                                                              \
    do {                                                                                                             \
        if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                                  \
            MOLVIK_NEEDS_SERVICE("an X server (DISPLAY)");                                                           \
        QProcessEnvironment xcb;                                                                                     \
        xcb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));                                        \
        if (test::ranInOwnProcess(xcb))                                                                              \
            return;                                                                                                  \
    } while (false)

} // namespace

TEST_F(X11Clipboard, ReadsTheFileListAnotherProgramCopied)
{
    MOLVIK_ON_X11();
    QtClipboard clipboard;
    // Three lines must give two URLs: the comment line and the CRLF endings are not part of the
    // list. %FF is not valid UTF-8 and has to survive unchanged.
    ASSERT_TRUE(serve({{QStringLiteral("text/uri-list"), "# copied\r\nfile:///srv/a%20b\r\nfile:///srv/%FF.bin\r\n"},
                       {QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///srv/a%20b\nfile:///srv/%FF.bin"}}));
    const QList<QUrl> urls = RemoteFiles::read(clipboard);
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toEncoded(), QByteArray("file:///srv/a%20b"));
    EXPECT_EQ(urls[1].toEncoded(), QByteArray("file:///srv/%FF.bin"));
    // Text that merely looks like a file URL does not count as a file list.
    ASSERT_TRUE(serve({{QStringLiteral("text/plain"), "file:///etc/passwd"}}));
    EXPECT_FALSE(clipboard.fileList());
    // One URL that is not a file fails the whole read instead of giving a shortened list.
    ASSERT_TRUE(serve({{QStringLiteral("text/uri-list"), "file:///srv/a\r\nhttps://example.com/b\r\n"}}));
    EXPECT_THROW(RemoteFiles::read(clipboard), RemoteFiles::Failure);
}

TEST_F(X11Clipboard, OffersFileListsAndSecretsAsFileManagersAndClipboardManagersRead)
{
    MOLVIK_ON_X11();
    QtClipboard clipboard;
    // The space and the raw byte 0xFF must come out as %20 and %FF in both formats checked below.
    const RemoteFiles::Entry file{FileUrl::fromPath("/srv/a b\xff"), 1, {1, 2}, 0, 0};
    const RemoteFiles::Entry other{FileUrl::fromPath("/srv/c"), 1, {1, 3}, 0, 0};
    RemoteFiles::write({file, other}, clipboard);
    QMap<QString, QByteArray> read = peerReads();
    EXPECT_EQ(read.value(QStringLiteral("text/uri-list")), QByteArray("file:///srv/a%20b%FF\r\nfile:///srv/c\r\n"));
    // Unlike the URI list, this format opens with the word copy, uses bare line feeds and has no
    // line break at the end.
    EXPECT_EQ(read.value(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///srv/a%20b%FF\nfile:///srv/c"));
    EXPECT_EQ(clipboard.fileList(), (QList<QUrl>{file.url.toUrl(), other.url.toUrl()}));

    clipboard.setSecretText(QStringLiteral("https://example.com/join/once"));
    read = peerReads();
    EXPECT_EQ(read.value(QStringLiteral("text/plain")), QByteArray("https://example.com/join/once"));
    EXPECT_EQ(read.value(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    // The secret replaces the earlier contents entirely, so the file list must be gone.
    EXPECT_FALSE(read.contains(QStringLiteral("text/uri-list")));
}
