#pragma once

#include "platform/LanguageModel.h"

namespace molvik {

// This system ships no on-device language model and none may be fetched,
// so the model is never eligible and is never asked.
class NoLanguageModel final : public LanguageModel {
public:
    ModelAvailability availability() const override { return ModelAvailability::other; }
    std::optional<int> contextSize() const override { return std::nullopt; }
    QCoro::Task<int> tokenCount(Prompt, CancelToken) override;
    QCoro::Task<QJsonObject> generate(QString, Prompt, GenerationSchema, GenerationOptions, CancelToken) override;
};

} // namespace molvik
