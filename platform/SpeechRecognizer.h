#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace molvik {

// An on-device recogniser of 16 kHz mono 16-bit speech.
class SpeechRecognizer {
public:
    // Text heard over a stretch of the audio, in seconds from its start. A
    // later piece with the same start replaces an earlier, volatile one.
    struct Piece {
        double start = 0;
        double end = 0;
        QString text;
        bool final = false;
    };

    // One recognition of one stream; used from one thread at a time.
    class Decoder {
    public:
        virtual ~Decoder() = default;
        // The pieces these samples produced or changed; nothing on failure.
        virtual std::optional<std::vector<Piece>> process(std::span<const qint16> samples) = 0;
        // The audio has ended: the last pieces; nothing on failure.
        virtual std::optional<std::vector<Piece>> finish() = 0;
    };

    virtual ~SpeechRecognizer() = default;

    // Whether this computer recognises the locale on the device.
    virtual bool supports(const QString& localeID) const = 0;
    // The locales it recognises ("en_US"), for the language choice.
    virtual QStringList locales() const { return {}; }
    // May take a while (a model loads): call it off the main thread. Null
    // when the locale is not supported or its model cannot be loaded.
    // hints are words the speaker is likely to say.
    virtual std::unique_ptr<Decoder> open(const QString& localeID, const QStringList& hints) = 0;
    // open() that gives up (null) soon after stop is requested, so its caller
    // can be waited for. A model still loading then loads on for the next
    // open(), on a thread the recogniser waits for when it goes. A
    // recogniser whose open() is quick need not have its own.
    virtual std::unique_ptr<Decoder> openStoppable(const QString& localeID, const QStringList& hints,
                                                   std::stop_token stop)
    {
        (void)stop;
        return open(localeID, hints);
    }
    // The same for a whole recording: only final pieces, each starting where
    // its first word does, with no volatile text worked out on the way.
    virtual std::unique_ptr<Decoder> openFinal(const QString& localeID, const QStringList& hints)
    {
        return open(localeID, hints);
    }
    // Loads the locale's model ahead of the first open(), which then finds it
    // ready. Takes as long as that load: call it off the main thread.
    virtual void preload(const QString& localeID) { (void)localeID; }
    // Lets go of the models kept for the next session, which then loads
    // again. Call it off the main thread.
    virtual void unload() {}
};

} // namespace molvik
