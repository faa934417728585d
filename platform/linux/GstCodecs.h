#pragma once

#include "platform/WebRtc.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace molvik::gst {

// One element to make, with the properties to set on it as GStreamer parses them.
struct ElementSpec {
    QString factory;
    QList<QPair<QString, QString>> properties;
};

// The chain that turns raw pictures into RTP for one format, or RTP back
// into pictures.
struct EncodeChain {
    ElementSpec encoder;
    QString encodedCaps; // between encoder and payloader
    ElementSpec payloader;
};
struct DecodeChain {
    ElementSpec depayloader;
    ElementSpec decoder;
};

using HasElement = std::function<bool(const char* factory)>;

// The formats whose elements are all installed, in stock order: H.264
// 42e01f, 640c1f, VP8, VP9. AV1 is never listed (no RTP payloader).
std::vector<webrtc::VideoCodec> stockCodecs(webrtc::CodecDirection direction, const HasElement& hasElement);

std::optional<EncodeChain> encoderFor(const webrtc::VideoCodec& codec, bool savePower);
std::optional<DecodeChain> decoderFor(const QString& encodingName);

// The transceiver's `codec-preferences` caps, payload types from 96 on.
QString preferenceCaps(const std::vector<webrtc::VideoCodec>& codecs);

} // namespace molvik::gst
