#pragma once

#include "health/storage/MacStorageAudit.h"
#include "platform/Cancel.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// One sentence on where to start a first cleanup, built from a folder audit.
// A language model may only pick one of the program's options by number; the
// sentence is always the program's own.
struct StorageAdvice {
    QString summary;
    bool usedModel = false;
    bool operator==(const StorageAdvice&) const = default;

    struct Plan {
        struct Option {
            MacStorageAudit::Kind kind = MacStorageAudit::Kind::other;
            std::int64_t bytes = 0;
            std::optional<int> topCount; // none: the whole category
            bool operator==(const Option&) const = default;
            QString summary() const;
        };

        std::vector<Option> options;
        std::int64_t scanned = 0;
        std::int64_t skipped = 0;
        bool unavailable = false;

        Plan(const MacStorageAudit::Report& report, bool unchangedOnly);
        QString prompt() const;
        StorageAdvice advice(std::optional<long long> selection) const;
    };

    static const QString kInstructions;

    // An on-device model that chooses one option: whether it can be asked
    // now, and the request (instructions, prompt), answering the chosen
    // number or none when the request failed.
    struct Model {
        std::function<bool()> available;
        std::function<QCoro::Task<std::optional<long long>>(QString instructions, QString prompt, CancelToken token)>
            choose;
    };
    // No on-device language model exists on this system: it is never
    // available, and the local choice holds.
    static Model unavailableModel();

    // Never fails; a cancelled call still answers the local choice.
    static QCoro::Task<StorageAdvice> suggest(MacStorageAudit::Report report, bool unchangedOnly, Model model = {},
                                             CancelToken token = {});
};

} // namespace molvik
