/*
 * Describes, as plain data, which GStreamer elements, properties and caps serve each video format;
 * no element is made here. The four public functions all look formats up in kFormats, so one
 * missing there is not offered, preferred, encoded or decoded. stockCodecs() lists what the
 * installed elements allow, preferenceCaps() writes a codec list as caps for negotiation, and
 * encoderFor() and decoderFor() give the chain for a chosen format.
 */
#include "platform/linux/GstCodecs.h"

#include <QStringList>

namespace molvik::gst {

namespace {

struct Format {
    const char* name;
    const char* encoder;
    const char* payloader;
    const char* depayloader;
    const char* decoder;
};

// The order of the rows is the order in which stockCodecs() lists the formats.
constexpr Format kFormats[] = {
    {"H264", "x264enc", "rtph264pay", "rtph264depay", "avdec_h264"},
    {"VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"},
    {"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"},
};

// Case does not matter, so "h264" finds H264. The result points into the static table and stays
// valid; it is null for an unknown name.
const Format* formatNamed(const QString& name)
{
    for (const Format& format : kFormats) {
        if (name.compare(QLatin1String(format.name), Qt::CaseInsensitive) == 0)
            return &format;
    }
    return nullptr;
}

// profile-level-id's first two octets name the profile (RFC 6184).
std::optional<QString> h264Profile(const QString& profileLevelId)
{
    const QString id = profileLevelId.toLower();
    if (id.size() != 6)
        return std::nullopt;
    if (id.startsWith(u"64"))
        return QStringLiteral("high");
    // The longer prefixes must be tried before plain 42: 42e01f is constrained baseline, while
    // 42001f falls through to baseline. The last two digits, the level, are not looked at.
    if (id.startsWith(u"42e0") || id.startsWith(u"4240"))
        return QStringLiteral("constrained-baseline");
    if (id.startsWith(u"42"))
        return QStringLiteral("baseline");
    if (id.startsWith(u"4d"))
        return QStringLiteral("main");
    return std::nullopt;
}

bool plainToken(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        // isLetterOrNumber() accepts letters of other scripts too, so the bound keeps this to
        // ASCII. 42e01f passes; a comma, semicolon, space or quote does not.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-')
            return false;
    }
    return true;
}

} // namespace

std::vector<webrtc::VideoCodec> stockCodecs(webrtc::CodecDirection direction, const HasElement& hasElement)
{
    std::vector<webrtc::VideoCodec> out;
    for (const Format& format : kFormats) {
        // Both elements of a direction are needed. Without vp8enc, VP8 is missing for sending but
        // can still be listed for receiving.
        const bool present = direction == webrtc::CodecDirection::Send
            ? hasElement(format.encoder) && hasElement(format.payloader)
            : hasElement(format.depayloader) && hasElement(format.decoder);
        if (!present)
            continue;
        if (QLatin1String(format.name) == u"H264") {
            // One check covers two entries, which h264Profile() reads as constrained baseline and
            // high.
            out.push_back(webrtc::VideoCodec::h264(QStringLiteral("42e01f")));
            out.push_back(webrtc::VideoCodec::h264(QStringLiteral("640c1f")));
        } else {
            out.push_back({QLatin1String(format.name), {}});
        }
    }
    return out;
}

std::optional<EncodeChain> encoderFor(const webrtc::VideoCodec& codec, bool savePower)
{
    const Format* format = formatNamed(codec.name);
    if (!format)
        return std::nullopt;
    EncodeChain chain;
    chain.encoder.factory = QLatin1String(format->encoder);
    chain.payloader.factory = QLatin1String(format->payloader);
    if (codec.name.compare(u"H264", Qt::CaseInsensitive) == 0) {
        // A codec without the parameter counts as 42e01f; one with a profile h264Profile() does
        // not know gets no chain.
        const auto profile = h264Profile(codec.parameters.value(QStringLiteral("profile-level-id"), QStringLiteral("42e01f")));
        if (!profile)
            return std::nullopt;
        // zerolatency makes x264 give out each picture without looking ahead. key-int-max counts
        // pictures, not time: 60 is a second at 60 pictures a second, but a minute at one.
        chain.encoder.properties = {{QStringLiteral("tune"), QStringLiteral("zerolatency")},
                                    {QStringLiteral("speed-preset"),
                                     savePower ? QStringLiteral("ultrafast") : QStringLiteral("veryfast")},
                                    {QStringLiteral("key-int-max"), QStringLiteral("60")}};
        // These caps hold the encoder to the negotiated profile: 640c1f gives profile=high.
        chain.encodedCaps = QStringLiteral("video/x-h264,profile=%1,stream-format=byte-stream").arg(*profile);
        // An interval of -1 repeats the parameter sets with every IDR picture, so a receiver can
        // start decoding at any of them.
        chain.payloader.properties = {{QStringLiteral("config-interval"), QStringLiteral("-1")},
                                      {QStringLiteral("aggregate-mode"), QStringLiteral("zero-latency")}};
    } else {
        // Real-time deadline, no pictures held back to look ahead (VP9's
        // encoder holds 25 by default); save power spends the least
        // processor time.
        chain.encoder.properties = {{QStringLiteral("deadline"), QStringLiteral("1")},
                                    {QStringLiteral("lag-in-frames"), QStringLiteral("0")},
                                    {QStringLiteral("cpu-used"), savePower ? QStringLiteral("8") : QStringLiteral("4")},
                                    {QStringLiteral("keyframe-max-dist"), QStringLiteral("60")}};
        // Only VP8 and VP9 reach this branch; another format added to the table would get VP9's
        // caps here.
        chain.encodedCaps = codec.name.compare(u"VP8", Qt::CaseInsensitive) == 0 ? QStringLiteral("video/x-vp8")
                                                                                  : QStringLiteral("video/x-vp9");
    }
    return chain;
}

std::optional<DecodeChain> decoderFor(const QString& encodingName)
{
    const Format* format = formatNamed(encodingName);
    if (!format)
        return std::nullopt;
    return DecodeChain{{QLatin1String(format->depayloader), {}}, {QLatin1String(format->decoder), {}}};
}

QString preferenceCaps(const std::vector<webrtc::VideoCodec>& codecs)
{
    QStringList structures;
    // RTP's dynamic payload types begin at 96. A skipped codec uses up no number: with AV1 before
    // VP8, VP8 still gets 96.
    int payload = 96;
    for (const auto& codec : codecs) {
        if (!formatNamed(codec.name))
            continue;
        QString s = QStringLiteral("application/x-rtp, media=(string)video, encoding-name=(string)%1, "
                                   "clock-rate=(int)90000, payload=(int)%2")
                        .arg(codec.name.toUpper())
                        .arg(payload++);
        for (auto it = codec.parameters.begin(); it != codec.parameters.end(); ++it) {
            // Only plain tokens: a value must not add fields to the caps.
            if (!plainToken(it.key()) || !plainToken(it.value()))
                continue;
            s += QStringLiteral(", %1=(string)%2").arg(it.key(), it.value());
        }
        structures << s;
    }
    // The order of codecs is kept as the order of preference. With no known codec the text is
    // empty, which setCodecPreferences() takes as a refusal.
    return structures.join(QStringLiteral("; "));
}

} // namespace molvik::gst
