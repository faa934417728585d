// A small window with a one-line field, for pasting into from another
// process: insertion-target-window [text [caret [password]]] puts the
// user's own text and caret there (in a password entry with "password"), prints "ready" once the field has the keyboard, then
// "text <monotonic ns> <text>" whenever the text changes.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Notes"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Notes"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setMaxLength(100000);
    layout->addWidget(field);
    if (argc > 1)
        field->setText(QString::fromUtf8(argv[1]));
    if (argc > 2)
        field->setCursorPosition(QByteArray(argv[2]).toInt());
    if (argc > 3 && QByteArray(argv[3]) == "password")
        field->setEchoMode(QLineEdit::Password);
    window.resize(400, 80);
    window.show();
    window.activateWindow();
    field->setFocus();

    QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
        say("text " + QByteArray::number(monotonicNs()) + ' ' + text.toUtf8());
    });
    // Ready once the window has the keyboard.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.isActiveWindow() && field->hasFocus()) {
            poll.stop();
            say("ready");
        } else {
            window.activateWindow();
            field->setFocus();
        }
    });
    poll.start(20);
    return QApplication::exec();
}
