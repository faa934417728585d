// The loopback directory in a process of its own, speaking the service's
// side of the protocol, for tests that run sessions in other processes. Prints "listening <port>" once it listens and
// runs until its standard input closes.
#include "testsupport/DirectoryRelay.h"
#include "testsupport/LoopbackDirectory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using molvik::test::DirectoryRelay;
using molvik::test::LoopbackDirectory;

// Works in a fixed order: options, the authority file, listening, the relay, and only then the
// line that tells the parent it may connect. A bad port ends it with 2; a file that can't be
// written or a port that can't be had ends it with 1.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption authority(QStringLiteral("authority"),
                                       QStringLiteral("Writes the test authority's certificate (PEM) to this file."),
                                       QStringLiteral("file"));
    const QCommandLineOption relayUrl(QStringLiteral("relay"), QStringLiteral("The relay (TURN) URL approvals hand out."),
                                      QStringLiteral("url"));
    const QCommandLineOption relayUser(QStringLiteral("relay-user"), QStringLiteral("Its user name."),
                                       QStringLiteral("name"), QStringLiteral("molvik"));
    const QCommandLineOption relayCredential(QStringLiteral("relay-credential"), QStringLiteral("Its credential."),
                                             QStringLiteral("credential"), QStringLiteral("s3cret"));
    parser.addOptions({port, authority, relayUrl, relayUser, relayCredential});
    parser.process(app);

    bool ok = false;
    // The range is checked before the cast to 16 bits below: 65536 would wrap to 0 there and
    // quietly mean any free port. Text that isn't a number leaves ok false.
    const uint wanted = parser.value(port).toUInt(&ok);
    if (!ok || wanted > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    // Written before listening starts, so a parent that has read the listening line finds the
    // certificate complete; out closes at the end of this block.
    if (parser.isSet(authority)) {
        QFile out(parser.value(authority));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(LoopbackDirectory::testAuthorityPem()) < 0) {
            std::fprintf(stderr, "cannot write the authority\n");
            return 1;
        }
    }

    LoopbackDirectory directory;
    if (!directory.listen(static_cast<quint16>(wanted))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    DirectoryRelay relay(directory);
    if (parser.isSet(relayUrl))
        relay.relays = {QJsonObject{{"urls", QJsonArray{parser.value(relayUrl)}},
                                    {"username", parser.value(relayUser)},
                                    {"credential", parser.value(relayCredential)}}};
    // Asks the directory for its port, since with 0 wanted the number is known only after
    // listen().
    std::printf("listening %u\n", directory.port());
    // Standard output into a pipe is buffered in full, so without this the parent would go on
    // waiting for the line.
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        // Input that does arrive is read and dropped, or the notifier would keep firing; 0 means
        // the other end has closed.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
