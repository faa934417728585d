#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace molvik::greeter {

// The class of seat0's active session on the login manager ("greeter",
// "user", …): none when the seat has no active session or the manager does
// not answer. connection names a Qt D-Bus connection, empty the system bus.
// Blocks for at most a second.
std::optional<QString> seatSessionClass(const QString& connection = {});

// One read of the root window of an X display.
struct RootPicture {
    enum class Outcome { read, noDisplay, failed };
    Outcome outcome = Outcome::noDisplay;
    // The read, scaled to the size asked for.
    QImage image;
    // The X error's code when the read failed with one, else 0.
    int errorCode = 0;
};
// display: empty for $DISPLAY. Safe on any thread: it opens its own connection.
RootPicture readRoot(const QByteArray& display, QSize size);
// The root window's pixels can be read at all.
bool rootReadable(const QByteArray& display);

} // namespace molvik::greeter
