// What the remote-access service sends (signalling frames with their
// directory entries, enrolment packets and a stored enrolment), a stored saved
// computer and a Retry-After value: what reads encodes back to itself, and
// what comes out keeps its limits.
#include "fuzz/Fuzz.h"
#include "platform/Json.h"
#include "remote/protocol/RemoteDiscoveryRetry.h"
#include "remote/protocol/RemoteEnrollment.h"
#include "remote/protocol/RemoteMac.h"
#include "remote/protocol/SignalMessage.h"

#include <QLocale>

using namespace molvik;

namespace {

// Reads the bytes as a whole frame, then as a bare device entry. Each attempt has its own try, so
// a refused frame still reaches the device reader.
void signalling(const QByteArray& input)
{
    try {
        const remote::Message message = remote::Message::decode(input);
        FUZZ_CHECK(remote::Message::decode(message.encoded()) == message);
        for (const RemoteDevice& device : message.devices.value_or(std::vector<RemoteDevice>{})) {
            const RemoteAvailability availability = device.availability();
            // Comparing the two booleans checks both directions: a missing note fails, and so does
            // one shown when the device is not at the sign-in screen or cannot be viewed.
            FUZZ_CHECK(device.signInNote().has_value() == (device.atSignInScreen() && canView(availability)));
            FUZZ_CHECK(RemoteDevice::fromJson(device.toJson()) == device);
        }
    } catch (const json::DecodeError&) {
    }
    try {
        const RemoteDevice device = RemoteDevice::fromJson(json::parseObject(input));
        FUZZ_CHECK(RemoteDevice::fromJson(device.toJson()) == device);
    } catch (const json::DecodeError&) {
    }
}

void enrolment(const QByteArray& input)
{
    try {
        const auto packet = RemoteEnrollment::Packet::decode(input);
        FUZZ_CHECK(RemoteEnrollment::Packet::decode(packet.encoded()) == packet);
    } catch (const json::DecodeError&) {
    }
    try {
        const auto mac = RemoteEnrollment::Mac::fromJson(input);
        // A stored enrolment that reads must hold a credential that is valid for its own id, not
        // merely well formed.
        FUZZ_CHECK(RemoteEnrollment::valid(mac.credential(), mac.id()));
        FUZZ_CHECK(RemoteEnrollment::Mac::fromJson(mac.toJson()) == mac);
    } catch (const json::DecodeError&) {
    }
}

// This reader refuses input with an empty optional, so a plain return takes the place of the catch
// used above.
void savedComputer(const QByteArray& input)
{
    const std::optional<RemoteMac> mac = RemoteMac::fromJson(input);
    if (!mac)
        return;
    FUZZ_CHECK(RemoteMac::validAddress(mac->host()));
    FUZZ_CHECK(!mac->name().isEmpty());
    FUZZ_CHECK(RemoteMac::fromJson(mac->toJson()) == mac);
    // Holds both ways: a web route without a URL fails, and so does a URL on another route.
    FUZZ_CHECK(mac->webURL().has_value() == (mac->route() == RemoteMacRoute::web));
}

// Has no early return, because cleaning must give a usable name even for empty input.
void names(const QString& text)
{
    const QString cleaned = remote::cleanedName(text);
    // Counted in code points, so a character that takes two UTF-16 units uses one of the 38.
    const QList<uint> scalars = cleaned.toUcs4();
    FUZZ_CHECK(!cleaned.isEmpty() && scalars.size() <= 38);
    for (const uint c : scalars)
        FUZZ_CHECK(QChar::category(char32_t(c)) != QChar::Other_Control &&
                   QChar::category(char32_t(c)) != QChar::Other_Format);
}

void retryAfter(const QString& text)
{
    // A fixed time keeps runs repeatable, as a date's wait depends on the moment it is read.
    static const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const std::optional<Duration> wait = RemoteDiscoveryRetry::retryAfter(text, now);
    if (!wait)
        return;
    FUZZ_CHECK(*wait >= Duration::zero() && *wait <= std::chrono::seconds(86400));
    // The same wait written as a date reads back as itself.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(*wait).count();
    // A date holds whole seconds, so a wait with a fraction is skipped: 1.5 s truncates to 1 s and
    // differs. A wait of 90 s is written as "Sun, 01 Mar 2026 12:01:30 GMT" and must read as 90 s.
    if (std::chrono::seconds(seconds) == *wait) {
        // The C locale keeps day and month names in English whatever the system's language.
        const QString date =
            QLocale::c().toString(now.addSecs(seconds), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        FUZZ_CHECK(RemoteDiscoveryRetry::retryAfter(date, now) == wait);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    signalling(input);
    enrolment(input);
    savedComputer(input);
    const QString text = QString::fromUtf8(input);
    names(text);
    retryAfter(text);
    return 0;
}
