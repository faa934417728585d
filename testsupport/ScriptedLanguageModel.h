#pragma once

#include "platform/LanguageModel.h"

#include <functional>
#include <variant>

namespace molvik::test {

// A language model whose availability, window, token counts and answers a
// test sets; it keeps what it was asked.
class ScriptedLanguageModel : public LanguageModel {
public:
    struct Request {
        QString instructions;
        Prompt prompt;
        GenerationSchema schema;
        GenerationOptions options;
    };

    ModelAvailability available = ModelAvailability::available;
    std::optional<int> window = 4096;
    // Tokens of a prompt: by default one per four characters of text and
    // 300 per image.
    std::function<int(const Prompt&)> count = [](const Prompt& prompt) {
        int tokens = 0;
        for (const PromptPart& part : prompt)
            tokens += part.isImage() ? 300 : int(part.text.size() + 3) / 4;
        return tokens;
    };
    // The next answer: a record, or the message of a ModelError.
    std::variant<QJsonObject, QString> answer = QJsonObject{};

    std::vector<Prompt> counted;
    std::vector<Request> requests;

    ModelAvailability availability() const override { return available; }
    std::optional<int> contextSize() const override { return window; }
    QCoro::Task<int> tokenCount(Prompt prompt, CancelToken) override
    {
        counted.push_back(prompt);
        co_return count(prompt);
    }
    QCoro::Task<QJsonObject> generate(QString instructions, Prompt prompt, GenerationSchema schema,
                                      GenerationOptions options, CancelToken) override
    {
        requests.push_back(Request{instructions, prompt, schema, options});
        if (const QString* failure = std::get_if<QString>(&answer))
            throw ModelError(failure->toStdString());
        co_return std::get<QJsonObject>(answer);
    }
};

} // namespace molvik::test
