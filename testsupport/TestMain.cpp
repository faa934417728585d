#include <QApplication>
#include <QLoggingCategory>

#include "testsupport/Reap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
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

// A case still running after the limit has every thread's stack printed
// once, by gdb where it is installed: a hang that only a loaded machine
// meets then says where it hangs before the test runner kills it.
class HangReport final : public ::testing::EmptyTestEventListener {
public:
    explicit HangReport(std::chrono::seconds limit) : m_limit(limit)
    {
        // Yama lets only a parent trace a process unless it says otherwise.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        m_watcher = std::thread([this] { watch(); });
    }
    ~HangReport() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_watcher.join();
    }

private:
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_name = std::string(info.test_suite_name()) + "." + info.name();
            ++m_case;
        }
        m_wake.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_case;
        }
        m_wake.notify_all();
    }
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            const unsigned long seen = m_case;
            if (m_wake.wait_for(lock, m_limit, [&] { return m_done || m_case != seen; }) || seen % 2 == 0)
                continue;
            const std::string name = m_name;
            lock.unlock();
            report(name);
            lock.lock();
            m_wake.wait(lock, [&] { return m_done || m_case != seen; });
        }
    }
    void report(const std::string& name) const
    {
        std::fprintf(stderr, "\n%s has run for %lld s; the stacks of its threads:\n", name.c_str(),
                     static_cast<long long>(m_limit.count()));
        std::fflush(stderr);
        const std::string pid = std::to_string(::getpid());
        const char* argv[] = {"gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
        pid_t child = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its report goes where the test's errors go.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        if (posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
            // A debugger that cannot attach must not keep the process from ending.
            molvik::test::reapWithin(child, 60000);
        } else {
            std::fprintf(stderr, "(gdb is not installed)\n");
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_name;
    // Odd while a case runs.
    unsigned long m_case = 0;
    bool m_done = false;
    std::thread m_watcher;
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
    // Below the per-case limit the test runner sets, above the slowest case;
    // 0 for none (under memcheck, where every case is slow).
    const int hangAfter = qEnvironmentVariableIsSet("MOLVIK_HANG_REPORT_SECONDS")
                              ? qEnvironmentVariableIntValue("MOLVIK_HANG_REPORT_SECONDS")
                              : 100;
    if (hangAfter > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new HangReport(std::chrono::seconds(hangAfter)));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
