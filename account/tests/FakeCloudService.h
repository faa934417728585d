#pragma once

#include "account/QuenvarlinLibrary.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackHttpServer.h"
#include "testsupport/ManualClock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>

namespace molvik::test {

// The account service's cloud library and settings endpoints over real HTTP
// on 127.0.0.1, with a switch for each failure the clients must map.
class FakeCloudService {
public:
    static inline const QString kToken = QStringLiteral("token-1");

    FakeCloudService();

    bool listen() { return server.listen(); }
    QUrl libraryUrl() const { return server.url(QStringLiteral("/api/apps/test/library")); }
    QUrl syncUrl() const { return server.url(QStringLiteral("/api/apps/test/sync")); }
    const QList<LoopbackHttpServer::Request>& requests() const { return server.requests(); }

    // A stored item; complete items get their content as parts.
    QuenvarlinLibrary::Item addItem(qint64 size, const QByteArray& content = {}, qint64 nextPart = -1,
                                    const QString& type = QStringLiteral("video/mp4"));
    QByteArray storedPart(const QString& id, qint64 n) const;

    // Failure switches, each applies to every request while set.
    std::optional<int> status;           // answer with this status and "{}"
    std::optional<QByteArray> redirectTo; // answer 302 to this address
    bool hold = false;                   // never answer (a time-out)
    bool brokenOff = false;              // a 200 cut off by a reset after the headers
    std::optional<QByteArray> body;      // answer 200 with exactly these bytes
    // Edits the JSON of an item or settings answer before it goes out.
    std::function<void(QJsonObject&)> tamper;
    // Edits the bytes of a part answer.
    std::function<void(QByteArray&)> tamperPart;
    // Runs when a request arrives, before it is answered.
    std::function<void(const LoopbackHttpServer::Request&)> onRequest;

    // Settings store.
    qint64 revision = 0;
    std::optional<QByteArray> document;

    LoopbackHttpServer server;
    qint64 usedBytes = 0;

private:
    struct Stored {
        QuenvarlinLibrary::Item item;
        std::map<qint64, QByteArray> parts;
    };
    LoopbackHttpServer::Response handle(const LoopbackHttpServer::Request& request);
    LoopbackHttpServer::Response library(const LoopbackHttpServer::Request& request, const QStringList& rest);
    LoopbackHttpServer::Response sync(const LoopbackHttpServer::Request& request);
    LoopbackHttpServer::Response json(QJsonObject object) const;
    std::map<QString, Stored> m_items;
    QStringList m_order;
};

// The end of a task, kept for the test to look at.
struct Nothing {};
template <typename T> struct Finished {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The error when it is of type E.
    template <typename E> std::optional<E> failure() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

template <typename T> QCoro::Task<> settle(QCoro::Task<T> task, Finished<T>& out)
{
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
}

inline QCoro::Task<> settle(QCoro::Task<> task, Finished<Nothing>& out)
{
    try {
        co_await std::move(task);
        out.value = Nothing{};
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
}

// Runs the task on the event loop until it ends.
template <typename T> auto run(QCoro::Task<T> task)
{
    Finished<std::conditional_t<std::is_void_v<T>, Nothing, T>> out;
    auto settling = settle(std::move(task), out);
    EXPECT_TRUE(pumpUntil([&] { return out.done; }));
    return out;
}

// With every answer held, the task ends in a time-out once the virtual clock
// has moved by the limit, and not a second before.
template <typename T>
void expectTimeOut(QCoro::Task<T> task, const FakeCloudService& service, ManualClock& clock, Duration limit)
{
    Finished<T> out;
    auto settling = settle(std::move(task), out);
    ASSERT_TRUE(pumpUntil([&] { return !service.requests().isEmpty(); }));
    clock.advance(limit - std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(out.done);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    const auto error = out.template failure<CloudConnectionError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), CloudConnectionError::Reason::TimedOut);
}

} // namespace molvik::test
