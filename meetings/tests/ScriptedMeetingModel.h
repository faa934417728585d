#pragma once

#include "meetings/MeetingModel.h"

#include <QStringList>

#include <functional>
#include <stdexcept>

namespace molvik::test {

// An on-device model whose answers the test writes; it keeps every request.
struct ScriptedMeetingModel : MeetingLanguageModel {
    struct Request {
        QString instructions;
        QString prompt;
        int maxTokens = 0;
    };

    bool ready = true;
    // Per request, counting from 0; throwing fails that request.
    std::function<MeetingDigest(int)> digests = [](int) { return MeetingDigest{}; };
    std::function<QString(int)> answers = [](int) { return QString(); };
    // Runs inside each request, before it answers (a cancel from the user).
    std::function<void()> during;
    QList<Request> requests;

    bool available() const override { return ready; }
    QCoro::Task<MeetingDigest> digest(QString instructions, QString prompt, int maxTokens, CancelToken) override
    {
        const int n = int(requests.size());
        requests.append({instructions, prompt, maxTokens});
        if (during)
            during();
        co_return digests(n);
    }
    QCoro::Task<QString> respond(QString instructions, QString prompt, int maxTokens, CancelToken) override
    {
        const int n = int(requests.size());
        requests.append({instructions, prompt, maxTokens});
        if (during)
            during();
        co_return answers(n);
    }
};

} // namespace molvik::test
