/*
 * Checks how simulator identifiers get readable names: runtime keys turn into labels, a JSON
 * device list is decoded into a table, and a lookup asks an injected runner for the selected
 * developer folder before it asks for the devices. Coroutines are driven from plain code by
 * turning the event loop until a local optional is filled. Runs of real programs also take a
 * manual clock, so a deadline can pass without waiting for it.
 */
#include "health/storage/SimulatorNames.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>


using namespace molvik;
using Request = SimulatorNames::Request;

namespace {

const char* kId1 = "0C3A5F5E-8B61-4F4B-9C35-2D2E7A0D3B11";
const char* kId2 = "9A3A5F5E-8B61-4F4B-9C35-2D2E7A0D3B22";

// The text is spliced in raw, so a caller supplies quoted runtime keys with their values and
// leaves out the outer braces.
QByteArray list(const QByteArray& devices)
{
    return "{\"devices\": {" + devices + "}}";
}

// Writes the result through a pointer so that plain code can watch for it. The optional must
// outlive the task returned here.
template <typename T> QCoro::Task<> store(QCoro::Task<T> task, std::optional<T>* out)
{
    T value = co_await std::move(task);
    *out = std::move(value);
}

// Blocks by turning the event loop. If the loop gives up with no result, the caller gets a
// default-constructed T, which for a table looks the same as an empty answer.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    // Declared after the optional and so destroyed before it, while the pointer held by the
    // coroutine is still valid.
    auto keep = store(std::move(task), &out);
    test::pumpUntil([&] { return out.has_value(); });
    return out.value_or(T{});
}

// Runs a program on the virtual clock, moving it 20 ms per turn of the loop
// until the run ends.
std::optional<QByteArray> runOn(test::ManualClock& clock, const QString& program, const QStringList& arguments,
                                Duration deadline)
{
    // Two layers: the outer optional says that the run has ended, the inner one is its answer. A
    // single layer could not tell a run that gave nothing from one still going.
    std::optional<std::optional<QByteArray>> out;
    auto keep = store(SimulatorNames::run(program, arguments, {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}},
                                          clock, clock.continuousNow() + deadline, {}),
                      &out);
    // At 20 ms a turn, a deadline of one hour is 180,000 turns away, which leaves a quick program
    // real time to finish.
    test::pumpUntil([&] {
        clock.advance(std::chrono::milliseconds(20));
        return out.has_value();
    });
    // Reports a run that never ended, since the empty value returned below would otherwise pass
    // for a killed or failed program.
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> reply(std::optional<QByteArray> bytes)
{
    co_return bytes;
}

} // namespace

TEST(SimulatorNames, RuntimeLabelsAndWhetherANameStatesThem)
{
    // Dashes in the version become dots, and xrOS is shown as visionOS. Five number parts, a
    // four-digit major, no version, another platform or another prefix give no label.
    const struct {
        const char* key;
        std::optional<QString> label;
    } cases[] = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-2", QStringLiteral("iOS 17.2")},
        {"com.apple.CoreSimulator.SimRuntime.xrOS-1-0", QStringLiteral("visionOS 1.0")},
        {"com.apple.CoreSimulator.SimRuntime.iOS-1-2-3-4-5", std::nullopt},
        {"com.apple.CoreSimulator.SimRuntime.iOS-2024", std::nullopt},
        {"com.apple.CoreSimulator.SimRuntime.iOS", std::nullopt},
        {"com.apple.CoreSimulator.SimRuntime.macOS-14-0", std::nullopt},
        {"com.example.iOS-17-2", std::nullopt},
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-2\n", std::nullopt}, // "$" alone would take the line feed
    };
    for (const auto& c : cases)
        EXPECT_EQ(SimulatorNames::runtimeLabel(QString::fromLatin1(c.key)), c.label) << c.key;
    const QString label = QStringLiteral("iOS 17.2");
    EXPECT_TRUE(SimulatorNames::includes(label, QStringLiteral("Phone 15 (iOS 17.2)")));
    EXPECT_TRUE(SimulatorNames::includes(label, QStringLiteral("Phone ios 17.2")));
    EXPECT_FALSE(SimulatorNames::includes(label, QStringLiteral("Phone 15")));
    // Both names contain the characters "iOS 17.2" but state other versions, so a plain substring
    // search would not do.
    EXPECT_FALSE(SimulatorNames::includes(label, QStringLiteral("Phone iOS 17.25")));
    EXPECT_FALSE(SimulatorNames::includes(label, QStringLiteral("Phone iOS 17.2.1")));
}

TEST(SimulatorNames, DecodesDevicesFirstRuntimeFirstWithCleanNames)
{
    // Two of the six device entries survive. The others have a malformed identifier, a blank name,
    // a direction-override character in the name, or an identifier already listed under the first
    // runtime. The runtime whose value is no list is passed over without spoiling the rest.
    const QByteArray bytes = list(QByteArray("\"com.apple.CoreSimulator.SimRuntime.iOS-17-2\": [")
                                  + "{\"udid\": \"" + kId1 + "\", \"name\": \"Phone\\t 15\"},"
                                  + "{\"udid\": \"" + kId2 + "\", \"name\": \"Phone 15 (iOS 17.2)\"},"
                                  + "{\"udid\": \"not-a-uuid\", \"name\": \"Odd\"},"
                                  + "{\"udid\": \"0C3A5F5E-8B61-4F4B-9C35-2D2E7A0D3B33\", \"name\": \"   \"},"
                                  + "{\"udid\": \"0C3A5F5E-8B61-4F4B-9C35-2D2E7A0D3B44\", \"name\": \"Bad\\u202e\"}],"
                                  + "\"com.apple.CoreSimulator.SimRuntime.iOS-18-0\": ["
                                  + "{\"udid\": \"" + kId1 + "\", \"name\": \"Later\"}],"
                                  + "\"com.apple.CoreSimulator.SimRuntime.watchOS-10-0\": \"not a list\"");
    const SimulatorNames::Table table = SimulatorNames::decode(bytes);
    EXPECT_EQ(table.size(), 2);
    // The tab and space shrink to one space, and the runtime is appended because the name doesn't
    // state it. The next device already does, so its name stays as it is.
    EXPECT_EQ(table.value(QString::fromLatin1(kId1)), QStringLiteral("Phone 15 · iOS 17.2"));
    EXPECT_EQ(table.value(QString::fromLatin1(kId2)), QStringLiteral("Phone 15 (iOS 17.2)"));
    EXPECT_TRUE(SimulatorNames::decode("[]").isEmpty());
    EXPECT_TRUE(SimulatorNames::decode("{\"devices\": []}").isEmpty());
}

TEST(SimulatorNames, LookupRunsTheDeviceListOnlyForAnInstalledApplication)
{
    const struct {
        const char* name;
        std::optional<QByteArray> selection;
        bool installed;
        bool listed;
    } cases[] = {
        {"command-line tools only", QByteArray("/Library/Developer/CommandLineTools\n"), true, false},
        {"not inside an application", QByteArray("/opt/Tools/Contents/Developer\n"), true, false},
        {"not installed", QByteArray("/Applications/Xcode.app/Contents/Developer\n"), false, false},
        {"no answer", std::nullopt, true, false},
        {"the selected application", QByteArray("/Applications/Xcode.app/Contents/Developer\n"), true, true},
    };
    for (const auto& c : cases) {
        std::vector<Request> asked;
        // Records the requests in order, answering the selection from the case and anything else
        // with a one-device list.
        const auto runner = [&](Request request) {
            asked.push_back(request);
            if (request.kind == Request::Kind::selection)
                return reply(c.selection);
            return reply(list(QByteArray("\"com.apple.CoreSimulator.SimRuntime.iOS-17-2\": [{\"udid\": \"") + kId1
                              + "\", \"name\": \"Phone\"}]"));
        };
        const SimulatorNames::Table table =
            await(SimulatorNames::lookup([&](const FileUrl&) { return c.installed; }, runner, {}));
        EXPECT_EQ(!table.isEmpty(), c.listed) << c.name;
        // One request means that the lookup stopped after the selection; the device list is the
        // second.
        EXPECT_EQ(asked.size(), c.listed ? 2u : 1u) << c.name;
        if (c.listed) {
            // The line feed that ended the program's output is gone from the path.
            EXPECT_EQ(asked[1].developer.path(), "/Applications/Xcode.app/Contents/Developer");
        }
    }
}

TEST(SimulatorNames, AProgramPastTheDeadlineIsKilledAndGivesNothing)
{
    test::ManualClock clock;
    // With exec the sleep replaces the shell, so the process that gets killed is the sleep itself
    // and no child stays behind. The deadline passes on the manual clock, long before 30 real
    // seconds.
    EXPECT_FALSE(runOn(clock, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")},
                       SimulatorNames::kDeadline));
    // In time: the output; a failing program: nothing.
    EXPECT_EQ(runOn(clock, QStringLiteral("/bin/echo"), {QStringLiteral("hello")}, std::chrono::hours(1)),
              QByteArray("hello\n"));
    EXPECT_FALSE(runOn(clock, QStringLiteral("/bin/false"), {}, std::chrono::hours(1)));
    // The programs the lookup asks for are absent here.
    EXPECT_FALSE(runOn(clock, QStringLiteral("/usr/bin/xcode-select"), {}, SimulatorNames::kDeadline));
}
