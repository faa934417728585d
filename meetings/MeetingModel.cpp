#include "meetings/MeetingModel.h"

#include "meetings/MeetingError.h"

namespace molvik {

// Never asked while it reports itself unavailable; a caller that asks anyway
// gets a failure, which every caller treats as "use the local path".
QCoro::Task<MeetingDigest> NoMeetingLanguageModel::digest(QString, QString, int, CancelToken)
{
    throw MeetingError(QStringLiteral("On-device AI is not available on this computer."));
    co_return {};
}

QCoro::Task<QString> NoMeetingLanguageModel::respond(QString, QString, int, CancelToken)
{
    throw MeetingError(QStringLiteral("On-device AI is not available on this computer."));
    co_return {};
}

} // namespace molvik
