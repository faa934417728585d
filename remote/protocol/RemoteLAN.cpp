/*
 * Decides which ICE candidates may pass and removes network addresses from session descriptions.
 * current reads the system's interfaces and hands them to fromInterfaces, which keeps the private
 * IPv4 subnets of LAN-like ones. candidate tests host addresses against those subnets and others
 * with relayAddress, and returns a shortened line or nothing. description works on the SDP text
 * alone and drops its candidate lines. IPv4 addresses are kept as 32-bit numbers in host byte
 * order, so masks and comparisons work directly.
 */
#include "remote/protocol/RemoteLAN.h"

#include <QStringList>

#include <arpa/inet.h>
#include <bit>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace molvik {

namespace {

constexpr std::uint32_t net(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

bool within(std::uint32_t address, std::uint32_t network, int bits)
{
    // Zero bits is a case of its own because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (address & mask) == network;
}

bool isPrivate(std::uint32_t a)
{
    return within(a, net(10, 0, 0, 0), 8) || within(a, net(172, 16, 0, 0), 12) || within(a, net(192, 168, 0, 0), 16);
}

// Refuses the subnet's own number and its broadcast address: in a /24, the last parts 0 and 255.
bool hostPartUsable(std::uint32_t address, std::uint32_t mask)
{
    const std::uint32_t host = address & ~mask;
    return host != 0 && host != ~mask;
}

bool contiguousMask(std::uint32_t mask)
{
    const std::uint32_t inverse = ~mask;
    const int ones = std::popcount(mask);
    return (inverse & (inverse + 1)) == 0 && ones >= 8 && ones <= 30;
}

bool namedLikeLan(const QString& name)
{
    // Wired ("en…", "eth…") and Wi-Fi ("wl…") interfaces.
    return name.startsWith(u"en") || name.startsWith(u"eth") || name.startsWith(u"wl");
}

// A decimal written as the number's own text: no sign, no leading zero.
std::optional<std::uint64_t> canonicalNumber(QStringView text, std::uint64_t max)
{
    // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow the
    // 64-bit sum.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    // Zero is refused as well, so a port or priority of 0 fails the whole candidate.
    if (value == 0 || value > max)
        return std::nullopt;
    return value;
}

bool foundation(QStringView text)
{
    if (text.isEmpty() || text.size() > 32)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+'
            || u == u'/';
        if (!ok)
            return false;
    }
    return true;
}

// Covers vertical tab, form feed and the Unicode line breaks besides CR and LF, so text after any
// of them is tested as a line of its own.
bool sdpNewline(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QStringView trimSpacesAndTabs(QStringView s)
{
    while (!s.isEmpty() && (s.front() == u' ' || s.front() == u'\t'))
        s = s.sliced(1);
    while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'\t'))
        s.chop(1);
    return s;
}

} // namespace

std::optional<RemoteLAN> RemoteLAN::fromInterfaces(const std::vector<Interface>& listed)
{
    RemoteLAN lan;
    for (const Interface& entry : listed) {
        if (!entry.up || !entry.running || entry.loopback || entry.pointToPoint || !namedLikeLan(entry.name))
            continue;
        if (!entry.address || !entry.netmask)
            continue;
        const std::uint32_t address = *entry.address;
        const std::uint32_t mask = *entry.netmask;
        if (!isPrivate(address) || !contiguousMask(mask) || !hostPartUsable(address, mask))
            continue;
        // The full address is kept, not just the network, because outgoing candidates are compared
        // with it exactly.
        lan.interfaces.push_back({address, mask});
    }
    // A result from here thus has at least one subnet.
    if (lan.interfaces.empty())
        return std::nullopt;
    return lan;
}

std::optional<RemoteLAN> RemoteLAN::current()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<Interface> listed;
    // The system lists an entry for each address, so one interface can appear several times.
    // Entries without an IPv4 address are listed with none, and fromInterfaces skips them.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        Interface item;
        item.name = QString::fromLocal8Bit(entry->ifa_name);
        item.up = entry->ifa_flags & IFF_UP;
        item.running = entry->ifa_flags & IFF_RUNNING;
        item.loopback = entry->ifa_flags & IFF_LOOPBACK;
        item.pointToPoint = entry->ifa_flags & IFF_POINTOPOINT;
        // ifa_addr may be null for an interface without an address, so it is tested before its
        // family is read.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            item.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            if (entry->ifa_netmask)
                item.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        }
        listed.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return fromInterfaces(listed);
}

std::optional<std::uint32_t> RemoteLAN::ipv4(QStringView text)
{
    // inet_pton reads a C string and would stop at an embedded NUL, leaving the rest of the text
    // unchecked.
    if (text.contains(QChar(0)))
        return std::nullopt;
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    for (QStringView part : parts) {
        // Some parsers read a leading zero as octal, so "010" could mean 8 or 10; such parts are
        // refused.
        if (part.size() > 1 && part.front() == u'0')
            return std::nullopt;
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.toUtf8().constData(), &parsed) != 1)
        return std::nullopt;
    return ntohl(parsed.s_addr);
}

bool RemoteLAN::relayAddress(QStringView text)
{
    if (const auto v4 = ipv4(text)) {
        const std::uint32_t a = *v4;
        const bool reserved = within(a, net(0, 0, 0, 0), 8) || within(a, net(10, 0, 0, 0), 8)
            || within(a, net(100, 64, 0, 0), 10) || within(a, net(127, 0, 0, 0), 8)
            || within(a, net(169, 254, 0, 0), 16) || within(a, net(172, 16, 0, 0), 12)
            || within(a, net(192, 168, 0, 0), 16) || within(a, net(198, 18, 0, 0), 15) || a >= net(224, 0, 0, 0);
        return !reserved;
    }
    if (text.contains(QChar(0)))
        return false;
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, text.toUtf8().constData(), &parsed) != 1)
        return false;
    // Keeps IPv6 addresses whose top three bits are 001, that is 2000::/3. Loopback, link-local
    // (fe80::) and IPv4-mapped addresses all fail this.
    return (parsed.s6_addr[0] & 0xE0) == 0x20;
}

std::optional<QString> RemoteLAN::candidate(QStringView line, bool outgoing) const
{
    if (line.size() >= 2048)
        return std::nullopt;
    for (QChar c : line) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return std::nullopt;
    }
    const auto fields = line.split(u' ');
    if (fields.size() < 8)
        return std::nullopt;
    if (!fields[0].startsWith(u"candidate:") || !foundation(fields[0].sliced(10)))
        return std::nullopt;
    if (fields[1] != u"1")
        return std::nullopt;
    if (!canonicalNumber(fields[3], 0xFFFFFFFFu))
        return std::nullopt;
    const auto port = canonicalNumber(fields[5], 0xFFFFu);
    if (!port || fields[6] != u"typ")
        return std::nullopt;

    const QString transport = fields[2].toString().toLower();
    const QStringView address = fields[4];
    const QStringView type = fields[7];
    const bool udp = transport == u"udp";
    bool pass = false;
    // Relay candidates may use UDP or TCP and need neither the internet setting nor a port of 1024
    // or more.
    if (type == u"relay") {
        pass = (udp || transport == u"tcp") && relayAddress(address);
    } else if (type == u"host") {
        if (*port >= 1024 && udp) {
            if (const auto v4 = ipv4(address)) {
                if (isPrivate(*v4)) {
                    for (const Subnet& subnet : interfaces) {
                        const bool match = outgoing
                            ? *v4 == subnet.address
                            : (*v4 & subnet.mask) == (subnet.address & subnet.mask) && hostPartUsable(*v4, subnet.mask);
                        if (match) {
                            pass = true;
                            break;
                        }
                    }
                }
            } else {
                // Reached when the address is not IPv4, so only a global IPv6 address can pass,
                // and only with internet set. A public IPv4 address as a host candidate is
                // refused.
                pass = internet && relayAddress(address);
            }
        }
    } else if (type == u"srflx") {
        pass = internet && *port >= 1024 && udp && relayAddress(address);
    }
    if (!pass)
        return std::nullopt;

    // Keeps the first eight fields and drops the rest, such as raddr and rport, which can carry a
    // local address.
    QStringList kept;
    for (int i = 0; i < 8; ++i)
        kept << fields[i].toString();
    return kept.join(u' ');
}

QString RemoteLAN::description(QStringView sdp)
{
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the end so that a last line without a line break is collected too. Empty
    // lines are dropped, which also takes care of the gap between CR and LF.
    for (qsizetype i = 0; i <= sdp.size(); ++i) {
        if (i < sdp.size() && !sdpNewline(sdp[i].unicode()))
            continue;
        if (i > start)
            lines << sdp.sliced(start, i - start).toString();
        start = i + 1;
    }

    QStringList out;
    for (const QString& line : std::as_const(lines)) {
        // The tests use a trimmed, lower-case copy, so stray spaces or capitals do not let a line
        // slip by; lines that are kept go out as they were written.
        const QString test = trimSpacesAndTabs(line).toString().toLower();
        if (test.startsWith(u"a=candidate:") || test.startsWith(u"a=remote-candidates:")
            || test == u"a=end-of-candidates")
            continue;
        if (test.startsWith(u"c=")) {
            out << QStringLiteral("c=IN IP4 0.0.0.0");
        } else if (test.startsWith(u"a=rtcp:")) {
            out << QStringLiteral("a=rtcp:9 IN IP4 0.0.0.0");
        } else if (test.startsWith(u"o=")) {
            const QStringList pieces = line.split(u' ', Qt::SkipEmptyParts);
            if (pieces.size() == 6)
                out << pieces.mid(0, 3).join(u' ') + QStringLiteral(" IN IP4 127.0.0.1");
            else
                out << line;
        } else {
            out << line;
        }
    }
    // The last line gets its line break as well; an input without lines comes back as a single
    // CRLF.
    return out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

} // namespace molvik
