// Another program on the clipboard, for the X11 clipboard tests:
//   serve <type> <hex> [<type> <hex>…]  owns the clipboard with that data,
//                                       says "ready" and serves until its
//                                       standard input closes;
//   read                                 prints each type the clipboard
//                                       offers and its data in hex.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (args.value(1) == QLatin1String("serve")) {
        auto* data = new QMimeData;
        for (qsizetype i = 2; i + 1 < args.size(); i += 2)
            data->setData(args[i], QByteArray::fromHex(args[i + 1].toLatin1()));
        clipboard->setMimeData(data);
        if (!clipboard->ownsClipboard())
            return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                input.setEnabled(false);
                QCoreApplication::quit();
            }
        });
        return app.exec();
    }
    if (args.value(1) == QLatin1String("read")) {
        const QMimeData* data = clipboard->mimeData();
        if (!data)
            return 3;
        for (const QString& type : data->formats())
            std::printf("%s\t%s\n", qPrintable(type), data->data(type).toHex().constData());
        return 0;
    }
    return 1;
}
