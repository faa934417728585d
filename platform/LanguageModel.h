#pragma once

#include "platform/Cancel.h"

#include <QImage>
#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <stdexcept>
#include <vector>

namespace molvik {

// Whether the system's default on-device model can answer now.
enum class ModelAvailability { available, notEnabled, notReady, other };

// One part of a prompt: a text (possibly empty) or an image attachment.
struct PromptPart {
    QString text;
    QImage image;

    static PromptPart line(QString text) { return PromptPart{std::move(text), {}}; }
    static PromptPart attachment(QImage image) { return PromptPart{{}, std::move(image)}; }
    bool isImage() const { return !image.isNull(); }
};
using Prompt = std::vector<PromptPart>;

// A record the model fills by guided generation, described to it field by
// field in this order. A list names the record it holds.
struct GenerationSchema {
    enum class Kind { text, integer, list };
    struct Field {
        QString name;
        Kind kind = Kind::text;
        QString description;
        // Integers: the allowed range; lists: how many elements. Absent: no guide.
        std::optional<qint64> least;
        std::optional<qint64> most;
        QString element;
    };
    struct Record {
        QString name;
        std::vector<Field> fields;
    };
    // The answer's record first, then the records it holds.
    std::vector<Record> records;
};

struct GenerationOptions {
    // Greedy sampling, no temperature: the same prompt gives the same answer.
    bool greedy = true;
    std::optional<double> temperature;
    int maxResponseTokens = 0;
};

// Any refusal or failure of the model itself (guardrails, context overflow,
// a generation that does not fit the schema).
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's default on-device language model. Every generation is one
// fresh session with the instructions and no tools, dropped afterwards.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // Asked afresh on every read.
    virtual ModelAvailability availability() const = 0;
    // Tokens of the model's window; none when the system does not say.
    virtual std::optional<int> contextSize() const = 0;
    // Throws ModelError.
    virtual QCoro::Task<int> tokenCount(Prompt prompt, CancelToken cancel) = 0;
    // The record the schema describes as JSON, its schema included in the
    // prompt. Throws ModelError.
    virtual QCoro::Task<QJsonObject> generate(QString instructions, Prompt prompt, GenerationSchema schema,
                                              GenerationOptions options, CancelToken cancel) = 0;
};

} // namespace molvik
