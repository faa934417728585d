#pragma once

#include "health/storage/FileUrl.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace molvik {

// Readable names of simulated devices, asked of the selected developer tools
// under one deadline. Any doubt gives an empty table; nothing is reported.
struct SimulatorNames {
    using Table = QHash<QString, QString>; // upper-case UUID → name

    struct Request {
        enum class Kind { devices, selection };
        Kind kind = Kind::selection;
        FileUrl developer;
        bool operator==(const Request&) const = default;
    };
    using Runner = std::function<QCoro::Task<std::optional<QByteArray>>(Request)>;
    using Installed = std::function<bool(const FileUrl& developer)>;

    static constexpr Duration kDeadline = std::chrono::seconds(4);
    static constexpr qsizetype kMaxOutput = 4 * 1024 * 1024;

    static QCoro::Task<Table> load(Clock& clock, CancelToken token);
    static QCoro::Task<Table> lookup(Installed installed, Runner runner, CancelToken token);
    static Table decode(const QByteArray& bytes, const CancelToken& token = {});

    // Runs a program with exactly this environment, in its own process group,
    // standard input and error on the null device; the output when it exits
    // with status 0 before the deadline (on the continuous clock).
    static QCoro::Task<std::optional<QByteArray>> run(QString program, QStringList arguments,
                                                       QMap<QString, QString> environment, Clock& clock,
                                                       Duration deadline, CancelToken token);
    static bool installedXcode(const FileUrl& developer);
    static std::optional<QString> runtimeLabel(const QString& identifier);
    static bool includes(const QString& label, const QString& name);
};

} // namespace molvik
