/*
 * Checks which addresses and hosts ServiceAddress accepts. origin() is given a secure scheme and a
 * plain one, the latter good only for numeric loopback addresses, and returns the address without
 * a trailing slash. hostFromEnvironment() reads a variable that must hold a bare host.
 */
#include "platform/ServiceAddress.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(ServiceAddress, TakesOnlyABareSecureOriginOrPlainToLoopback)
{
    const struct {
        const char* text;
        const char* taken; // null: refused
    } cases[] = {
        {"https://id.example", "https://id.example"},
        {"https://id.example:8443/", "https://id.example:8443"},
        {"http://127.0.0.1:4100", "http://127.0.0.1:4100"},
        {"http://127.5.0.1", "http://127.5.0.1"},
        {"http://[::1]:4100", "http://[::1]:4100"},
        {"http://localhost:4100", nullptr}, // a name may resolve anywhere
        {"http://10.0.0.1", nullptr},
        {"https://user@id.example", nullptr},
        {"https://id.example/v1", nullptr},
        {"https://id.example?x=1", nullptr},
        {"https://id.example#x", nullptr},
        {"ftp://id.example", nullptr},
        {"https://", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto taken = ServiceAddress::origin(QString::fromUtf8(c.text), QStringLiteral("https"), QStringLiteral("http"));
        // A refusal and a null in the table both become an empty string, so one comparison covers
        // both outcomes.
        EXPECT_EQ(taken ? taken->toString() : QString(), QString::fromUtf8(c.taken ? c.taken : "")) << c.text;
    }
    // Without a plain scheme, loopback is no exception.
    EXPECT_FALSE(ServiceAddress::origin(QStringLiteral("ws://127.0.0.1:9"), QStringLiteral("wss"), QString()));
}

TEST(ServiceAddress, ARelayHostIsAHostAndNothingMore)
{
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"relay.example", true},  {"127.0.0.1", true},           {"relay.example:3478", false},
        {"turn:relay.example", false}, {"relay.example\n", false}, {"", false},
    };
    // The variable belongs to the whole process, so each round overwrites the last and it is
    // removed afterwards.
    for (const auto& c : cases) {
        qputenv("MOLVIK_RELAY_HOST", c.value);
        EXPECT_EQ(ServiceAddress::hostFromEnvironment("MOLVIK_RELAY_HOST").has_value(), c.taken) << c.value;
    }
    qunsetenv("MOLVIK_RELAY_HOST");
    // An unset variable is a case of its own, apart from the empty one in the table.
    EXPECT_FALSE(ServiceAddress::hostFromEnvironment("MOLVIK_RELAY_HOST"));
}
