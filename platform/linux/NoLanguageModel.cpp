/*
 * Fails every request with a ModelError, which reaches the caller on awaiting, since the
 * unreachable co_return makes each method a coroutine.
 */
#include "platform/linux/NoLanguageModel.h"

namespace molvik {

QCoro::Task<int> NoLanguageModel::tokenCount(Prompt, CancelToken)
{
    throw ModelError("no on-device model");
    co_return 0;
}

QCoro::Task<QJsonObject> NoLanguageModel::generate(QString, Prompt, GenerationSchema, GenerationOptions, CancelToken)
{
    throw ModelError("no on-device model");
    co_return QJsonObject{};
}

} // namespace molvik
