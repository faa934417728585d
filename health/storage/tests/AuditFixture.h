/*
 * Stands in for the storage audit in tests. Each run of the function from auditor() records a Call
 * and then suspends on its OneShot, so the test decides when the audit ends and with which answer.
 * withFiles makes a report to answer with.
 */
#pragma once

#include "health/MacStatusModel.h"
#include "platform/OneShot.h"

#include <memory>
#include <vector>

namespace molvik::test {

using Answer = std::optional<MacStorageAudit::Report>;

// Audits that finish when the test says, keeping each progress callback.
struct Audits {
    struct Call {
        FileUrl root;
        double now = 0;
        MacStorageAudit::Progress progress;
        OneShot<Answer> done;
    };
    std::vector<std::shared_ptr<Call>> calls;

    static QCoro::Task<Answer> wait(std::shared_ptr<Call> call)
    {
        Answer answer = co_await call->done.wait();
        co_return answer;
    }
    MacStatusModel::Auditor auditor()
    {
        // The function keeps a plain pointer to this Audits, which must outlive it. It reads
        // roots.front(), so roots must not be empty.
        return [this](std::vector<FileUrl> roots, double now, MacStorageAudit::Progress progress, CancelToken) {
            auto call = std::make_shared<Call>();
            call->root = roots.front();
            call->now = now;
            call->progress = std::move(progress);
            calls.push_back(call);
            return wait(call);
        };
    }
};

inline MacStorageAudit::Report withFiles(int files)
{
    MacStorageAudit::Report report;
    for (int i = 0; i < files; ++i)
        report.all.add({FileUrl::fromPath("/r/f" + QByteArray::number(i)), 4096, 0}, MacStorageAudit::Kind::other);
    return report;
}

} // namespace molvik::test
