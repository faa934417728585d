#include <QApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

std::map<std::string, std::string> environment()
{
    std::map<std::string, std::string> all;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            all.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return all;
}

// Every case starts with the environment the process started with, so a
// variable one fixture sets is never read by the next case of the binary.
class EnvironmentGuard final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { m_saved = environment(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (const auto& [name, value] : environment())
            if (!m_saved.count(name))
                ::unsetenv(name.c_str());
        for (const auto& [name, value] : m_saved) {
            const char* now = std::getenv(name.c_str());
            if (!now || value != now)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::map<std::string, std::string> m_saved;
};

} // namespace

// Every test runs with a QApplication on the offscreen platform, so models,
// widgets and sockets all have the main thread they expect.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("ai.quenvarlin.molvik.*.debug=false"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentGuard);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
