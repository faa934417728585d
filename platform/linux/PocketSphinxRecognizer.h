#pragma once

#include "platform/SpeechRecognizer.h"

namespace molvik {

// Speech recognition on the device with PocketSphinx's US English model:
// utterances are found by its voice activity detection, each reported while
// it is spoken and again when it ends.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    struct Model {
        // The acoustic model folder, the language model and the dictionary.
        QString acoustic;
        QString language;
        QString dictionary;
        // A JSGF grammar used in place of the language model, when set.
        QString grammar;
        // Where the dictionary cut down to the language model's words is
        // kept; without one (or with a grammar) the whole dictionary loads.
        QString cache;
    };
    static Model usEnglish();

    explicit PocketSphinxRecognizer(Model model = usEnglish());
    ~PocketSphinxRecognizer() override;

    bool supports(const QString& localeID) const override;
    QStringList locales() const override;
    std::unique_ptr<Decoder> open(const QString& localeID, const QStringList& hints) override;
    std::unique_ptr<Decoder> openStoppable(const QString& localeID, const QStringList& hints,
                                           std::stop_token stop) override;
    std::unique_ptr<Decoder> openFinal(const QString& localeID, const QStringList& hints) override;
    void preload(const QString& localeID) override;
    void unload() override;

private:
    class Session;
    std::unique_ptr<Decoder> openSession(const QString& localeID, bool partials, std::stop_token stop);
    struct Pool;
    Model m_model;
    std::shared_ptr<Pool> m_pool;
};

} // namespace molvik
