#include "meetings/MeetingTranscription.h"

#include "meetings/MeetingError.h"

namespace molvik {

namespace {

// Transcribes nothing yet: no languages, and every file fails as on a
// computer without on-device speech.
class Unavailable final : public MeetingTranscription {
public:
    QCoro::Task<QStringList> availableLanguages() override { co_return QStringList{}; }

    QCoro::Task<QList<MeetingNote::Line>> transcribe(QUrl file, QString, QStringList, bool, Progress,
                                                     CancelToken token) override
    {
        if (token.cancelled())
            throw MeetingCancelled();
        if (!file.isLocalFile())
            throw MeetingError(kNotLocal);
        throw MeetingError(kUnavailable);
        co_return QList<MeetingNote::Line>{};
    }
};

} // namespace

std::shared_ptr<MeetingTranscription> MeetingTranscription::onDevice(std::shared_ptr<SpeechRecognizer>, Clock&)
{
    return std::make_shared<Unavailable>();
}

} // namespace molvik
