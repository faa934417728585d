/*
 * Checks how RemoteLAN picks usable private networks from the interface list, which ICE candidate
 * lines it lets through, and how it takes addresses out of a session description. A candidate
 * passes by its type: host lines are compared with the listed subnets, reflexive ones need the
 * internet flag, and relay ones need a public address. The second argument of candidate() gives
 * the direction: an outgoing host line must carry this machine's own address, a received one that
 * of a neighbour. Results are optionals, so a refusal is an empty value.
 */
#include "remote/protocol/RemoteLAN.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

constexpr std::uint32_t ip(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// An interface whose flags let it pass; tests change one flag to have it refused.
RemoteLAN::Interface up(const char* name, std::uint32_t address, std::uint32_t mask)
{
    return {QString::fromLatin1(name), true, true, false, false, address, mask};
}

// One /24 network with this machine at .20, and no route over the internet.
RemoteLAN home()
{
    return RemoteLAN{{{ip(192, 168, 1, 20), ip(255, 255, 255, 0)}}, false};
}

QString hostLine(const char* address, int port = 50000, const char* transport = "udp")
{
    // The two-string arg() fills %1 and %2 in one go, and the port then takes the %3 that is left.
    return QStringLiteral("candidate:1 1 %1 2130706431 %2 %3 typ host").arg(transport, address).arg(port);
}

} // namespace

TEST(RemoteLAN, SnapshotKeepsOnlyPrivateLocalNetworks)
{
    const std::uint32_t c24 = ip(255, 255, 255, 0);
    auto tunnel = up("utun0", ip(10, 8, 0, 2), ip(255, 255, 255, 0));
    tunnel.pointToPoint = true;
    // This one and loop have a private address and a usable mask, so the changed flag alone keeps
    // them out.
    auto down = up("en2", ip(10, 1, 2, 3), c24);
    down.running = false;
    auto loop = up("en3", ip(10, 1, 2, 4), c24);
    loop.loopback = true;
    const auto lan = RemoteLAN::fromInterfaces({
        up("en0", ip(192, 168, 1, 20), c24),
        tunnel,
        up("bridge0", ip(169, 254, 3, 4), ip(255, 255, 0, 0)),
        up("en1", ip(169, 254, 3, 4), ip(255, 255, 0, 0)),
        down,
        loop,
        up("docker0", ip(172, 17, 0, 1), ip(255, 255, 0, 0)),
        up("wlp2s0", ip(10, 0, 0, 7), ip(255, 0, 0, 0)),
        up("eth0", ip(172, 16, 5, 9), ip(255, 240, 0, 0)),
        {QStringLiteral("en4"), true, true, false, false, std::nullopt, std::nullopt},
        // Same network twice is listed twice.
        up("en0", ip(192, 168, 1, 20), c24),
    });
    ASSERT_TRUE(lan);
    // The interface list alone never sets this flag here; tests that need it switch it on by hand.
    EXPECT_FALSE(lan->internet);
    const std::vector<RemoteLAN::Subnet> expected{{ip(192, 168, 1, 20), c24},
                                                  {ip(10, 0, 0, 7), ip(255, 0, 0, 0)},
                                                  {ip(172, 16, 5, 9), ip(255, 240, 0, 0)},
                                                  {ip(192, 168, 1, 20), c24}};
    EXPECT_EQ(lan->interfaces, expected);
}

TEST(RemoteLAN, SnapshotRefusesUnusableMasksAndHostParts)
{
    struct Case {
        std::uint32_t address, mask;
    } cases[] = {
        {ip(192, 168, 1, 0), ip(255, 255, 255, 0)},   // host part zero
        {ip(192, 168, 1, 255), ip(255, 255, 255, 0)}, // broadcast
        {ip(192, 168, 1, 20), ip(255, 255, 255, 254)}, // /31
        {ip(10, 1, 2, 3), ip(254, 0, 0, 0)},           // /7
        {ip(192, 168, 1, 20), ip(255, 0, 255, 0)},     // not contiguous
        {ip(8, 8, 8, 8), ip(255, 255, 255, 0)},        // public
    };
    // With its single interface refused there is no network left, and the result is empty rather
    // than a RemoteLAN without subnets.
    for (const Case& c : cases)
        EXPECT_FALSE(RemoteLAN::fromInterfaces({up("en0", c.address, c.mask)})) << std::hex << c.address << " " << c.mask;
    // A /30 has the host parts 0 to 3. The 2 used here lies between the network's own 0 and the
    // broadcast 3.
    EXPECT_TRUE(RemoteLAN::fromInterfaces({up("en0", ip(10, 1, 2, 2), ip(255, 255, 255, 252))})); // /30
}

TEST(RemoteLAN, AddressParsing)
{
    EXPECT_EQ(RemoteLAN::ipv4(u"192.168.1.5"), ip(192, 168, 1, 5));
    EXPECT_EQ(RemoteLAN::ipv4(u"0.0.0.0"), 0u);
    for (const char16_t* bad : {u"192.168.01.5", u"192.168.1", u"1.2.3.4.5", u"256.1.1.1", u" 1.2.3.4", u"1.2.3.4 ",
                                u"::1", u"a.b.c.d", u""})
        EXPECT_FALSE(RemoteLAN::ipv4(bad)) << QString::fromUtf16(bad).toStdString();
    // The length of 9 keeps the zero character and the x after it in the view. Without it the text
    // would end at the zero and read as a good address.
    EXPECT_FALSE(RemoteLAN::ipv4(QStringView(u"1.2.3.4\0x", 9)));

    // Several rows sit at the edge of a range: 198.19 is refused and 198.20 passes, 172.31 is
    // refused and 172.32 passes, 3fff::1 passes and 4000::1 does not. An IPv4 address with a
    // leading zero or mapped into IPv6 is refused too.
    struct Case {
        const char16_t* text;
        bool isPublic;
    } cases[] = {
        {u"198.20.0.1", true},  {u"198.51.100.9", true}, {u"203.0.113.7", true},  {u"2001:db8::1", true},
        {u"100.64.0.1", false}, {u"198.19.0.1", false},  {u"192.168.01.5", false}, {u"fe80::1", false},
        {u"10.0.0.9", false},   {u"172.31.0.1", false},  {u"172.32.0.1", true},    {u"127.0.0.1", false},
        {u"169.254.1.1", false}, {u"0.1.2.3", false},    {u"224.0.0.1", false},    {u"255.255.255.255", false},
        {u"::ffff:8.8.8.8", false}, {u"fc00::1", false}, {u"3fff::1", true},       {u"4000::1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteLAN::relayAddress(c.text), c.isPublic) << QString::fromUtf16(c.text).toStdString();
}

TEST(RemoteLAN, HostCandidatesOnTheSharedNetworkOnly)
{
    const RemoteLAN lan = home();
    struct Case {
        QString line;
        bool outgoing;
        bool passes;
    } cases[] = {
        {hostLine("192.168.1.20"), true, true},
        {hostLine("192.168.1.20", 1024), true, true},
        {hostLine("192.168.1.20", 1023), true, false},
        {hostLine("192.168.1.30"), true, false},
        {hostLine("192.168.1.30"), false, true},
        {hostLine("192.168.2.30"), false, false},
        {hostLine("192.168.1.255"), false, false},
        {hostLine("192.168.1.0"), false, false},
        {hostLine("192.168.1.20", 80), true, false},
        {hostLine("192.168.1.20", 50000, "tcp"), true, false},
        {hostLine("192.168.1.20", 50000, "UDP"), true, true},
        // Global IPv6 and link-local only with a route over the internet.
        {hostLine("2001:db8::5"), true, false},
        {hostLine("fe80::1"), true, false},
        {hostLine("abc.local"), false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lan.candidate(c.line, c.outgoing).has_value(), c.passes) << c.line.toStdString() << " " << c.outgoing;

    // With the internet flag on, the global IPv6 address passes, while the link-local one is still
    // refused.
    RemoteLAN open = lan;
    open.internet = true;
    EXPECT_TRUE(open.candidate(hostLine("2001:db8::5"), true));
    EXPECT_FALSE(open.candidate(hostLine("fe80::1"), true));
}

TEST(RemoteLAN, ReflexiveAndRelayCandidates)
{
    RemoteLAN lan = home();
    const QString srflx = QStringLiteral(
        "candidate:842163049 1 udp 1677729535 203.0.113.7 61234 typ srflx raddr 192.168.1.20 rport 61234 generation 0");
    // The first eight pieces of srflx. Cutting the line there drops raddr, which would give away
    // the local address.
    const QString eight = QStringLiteral("candidate:842163049 1 udp 1677729535 203.0.113.7 61234 typ srflx");
    EXPECT_FALSE(lan.candidate(srflx, true));
    lan.internet = true;
    EXPECT_EQ(lan.candidate(srflx, true), eight);
    // Checked while internet is still on, so the private address and the tcp transport are what
    // fails these two.
    EXPECT_FALSE(lan.candidate(QStringLiteral("candidate:1 1 udp 1 10.0.0.9 61234 typ srflx"), true));
    EXPECT_FALSE(lan.candidate(QStringLiteral("candidate:1 1 tcp 1 203.0.113.7 61234 typ srflx"), true));
    // Relay lines pass without the flag, over udp or tcp, and also on port 80, which a host line
    // may not use.
    lan.internet = false;

    EXPECT_TRUE(lan.candidate(QStringLiteral("candidate:7 1 tcp 16777215 198.51.100.9 3478 typ relay"), false));
    EXPECT_TRUE(lan.candidate(QStringLiteral("candidate:7 1 udp 16777215 198.51.100.9 80 typ relay"), false));
    EXPECT_FALSE(lan.candidate(QStringLiteral("candidate:7 1 tcp 16777215 10.0.0.9 3478 typ relay"), false));
    EXPECT_FALSE(lan.candidate(QStringLiteral("candidate:7 1 tls 16777215 198.51.100.9 3478 typ relay"), false));
    EXPECT_FALSE(lan.candidate(QStringLiteral("candidate:7 1 udp 16777215 198.51.100.9 3478 typ prflx"), false));

    // A received line with extensions would be shortened: the peer ignores it.
    const QString withExtensions = hostLine("192.168.1.30") + QStringLiteral(" generation 0 ufrag abcd");
    EXPECT_NE(lan.candidate(withExtensions, false), withExtensions);
}

TEST(RemoteLAN, MalformedCandidateLinesFail)
{
    const RemoteLAN lan = home();
    const QString good = hostLine("192.168.1.20");
    ASSERT_TRUE(lan.candidate(good, true));
    // Pads a good line to 2047 characters, which still passes since text after the eighth piece is
    // ignored. The last entry of bad is one character longer and fails.
    QString longLine = good + QLatin1Char(' ');
    longLine += QString(2047 - longLine.size(), QLatin1Char('x'));
    ASSERT_EQ(longLine.size(), 2047);
    EXPECT_TRUE(lan.candidate(longLine, true));
    // Numbers must be plain decimals without a sign or leading zero, the priority from 1 to
    // 4294967295 and the component 1. Pieces are parted by exactly one space, and a character
    // outside ASCII fails the line even behind the eighth piece.
    const QString bad[] = {
        QStringLiteral("candidate:1 1 udp 02130706431 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:1 1 udp 0 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:1 1 udp 4294967296 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:1 1 udp +5 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:1 1 udp 1 192.168.1.20 65536 typ host"),
        QStringLiteral("candidate:1 1 udp 1 192.168.1.20 050000 typ host"),
        QStringLiteral("candidate:1 2 udp 1 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:a-b 1 udp 1 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:%1 1 udp 1 192.168.1.20 50000 typ host").arg(QString(33, QLatin1Char('a'))),
        QStringLiteral("candidate: 1 udp 1 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:1 1 udp 1 192.168.1.20 50000\ttyp host"),
        QStringLiteral("candidate:1  1 udp 1 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:1 1 udp 1 192.168.1.20 50000 type host"),
        QStringLiteral("a=candidate:1 1 udp 1 192.168.1.20 50000 typ host"),
        QStringLiteral("candidate:1 1 udp 1 192.168.1.20 50000 typ"),
        QStringLiteral("candidate:1 1 udp 1 192.168.1.20 50000 typ host é"),
        longLine + QLatin1Char('x'),
    };
    for (const QString& line : bad)
        EXPECT_FALSE(lan.candidate(line, true)) << line.left(80).toStdString();
    // The upper limits of priority and port are themselves allowed, and a foundation may contain +
    // and /.
    EXPECT_TRUE(lan.candidate(QStringLiteral("candidate:Ab+/9 1 udp 4294967295 192.168.1.20 65535 typ host"), true));
}

TEST(RemoteLAN, DescriptionLosesEveryAddress)
{
    // Mixes line ends of \r\n, \n and \r, an empty line, and an rtcp line with outer blanks and
    // capitals. Each is brought to one form: blanks trimmed, a=rtcp in lower case, \r\n after
    // every line, the last included.
    const QString offer = QStringLiteral("v=0\r\n"
                                         "o=- 4611731400430051336 2 IN IP4 192.168.1.20\r\n"
                                         "\r\n"
                                         "s=-\r\n"
                                         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                         "c=IN IP4 192.168.1.20\r\n"
                                         "  A=RTCP:9 IN IP4 192.168.1.20\t\r\n"
                                         "a=candidate:1 1 udp 2130706431 192.168.1.20 50000 typ host\r\n"
                                         "a=candidate:2 1 udp 1677729535 203.0.113.7 61234 typ srflx\n"
                                         "a=remote-candidates:1 192.168.1.30 5000\r"
                                         "a=end-of-candidates\r\n"
                                         "a=mid:video0");
    const QString expected = QStringLiteral("v=0\r\n"
                                            "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
                                            "s=-\r\n"
                                            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                            "c=IN IP4 0.0.0.0\r\n"
                                            "a=rtcp:9 IN IP4 0.0.0.0\r\n"
                                            "a=mid:video0\r\n");
    EXPECT_EQ(RemoteLAN::description(offer), expected);

    // An origin of seven pieces stays as it was; other newlines split too.
    const QString seven = QStringLiteral("o=- 1 2 IN IP4 10.0.0.1 extra");
    EXPECT_EQ(RemoteLAN::description(seven + QChar(0x2028) + QStringLiteral("s=-")), seven + QStringLiteral("\r\ns=-\r\n"));
    // Even an empty text comes back with a line end.
    EXPECT_EQ(RemoteLAN::description(u""), QStringLiteral("\r\n"));
}
