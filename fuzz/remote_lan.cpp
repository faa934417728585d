// What crosses the signalling service while a local-network route is in
// force: candidate lines both ways and session descriptions. What the filter
// lets through is its own fixed point in the short form, and a rewritten
// description carries no address and rewrites to itself.
#include "fuzz/Fuzz.h"
#include "remote/protocol/RemoteLAN.h"

#include <QStringList>

using namespace molvik;

namespace {

void candidates(const QString& line)
{
    RemoteLAN lan{{{0xC0A80114u, 0xFFFFFF00u}, {0x0A000001u, 0xFF000000u}}, false};
    for (const bool internet : {false, true}) {
        lan.internet = internet;
        for (const bool outgoing : {false, true}) {
            const std::optional<QString> kept = lan.candidate(line, outgoing);
            if (!kept)
                continue;
            const QStringList fields = kept->split(u' ');
            FUZZ_CHECK(fields.size() == 8 && kept->size() < 2048);
            FUZZ_CHECK(lan.candidate(*kept, outgoing) == kept);
            FUZZ_CHECK(line.startsWith(*kept));
            const QString& address = fields[4];
            if (fields[7] != u"host" || !RemoteLAN::ipv4(address))
                FUZZ_CHECK(RemoteLAN::relayAddress(address));
        }
    }
}

void description(const QString& sdp)
{
    const QString rewritten = RemoteLAN::description(sdp);
    FUZZ_CHECK(rewritten.endsWith(u"\r\n"));
    FUZZ_CHECK(RemoteLAN::description(rewritten) == rewritten);
    for (const QString& line : rewritten.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        // Trimmed as the rewrite trims: spaces and tabs only.
        qsizetype from = 0, to = line.size();
        while (from < to && (line[from] == u' ' || line[from] == u'\t'))
            ++from;
        while (to > from && (line[to - 1] == u' ' || line[to - 1] == u'\t'))
            --to;
        const QString test = line.mid(from, to - from).toLower();
        FUZZ_CHECK(!test.startsWith(u"a=candidate:") && test != u"a=end-of-candidates");
        if (test.startsWith(u"c="))
            FUZZ_CHECK(line == u"c=IN IP4 0.0.0.0");
    }
}

void address(const QString& text)
{
    if (const auto v4 = RemoteLAN::ipv4(text)) {
        const QString written = QStringLiteral("%1.%2.%3.%4")
                                    .arg(*v4 >> 24)
                                    .arg((*v4 >> 16) & 0xFF)
                                    .arg((*v4 >> 8) & 0xFF)
                                    .arg(*v4 & 0xFF);
        FUZZ_CHECK(written == text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    candidates(text);
    description(text);
    address(text);
    return 0;
}
