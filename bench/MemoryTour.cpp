// The application as app/main.cpp builds it, driven through a day's work: a
// 5 s screen recording filed into the Library, its playback there, a visit
// to every page, the window closed. It prints its resident memory once
// started ("fresh ...") and once the window has been closed a while
// ("after ..."), then waits to be ended. memory-bench runs it.
#include "app/AppDelegate.h"
#include "app/Backends.h"
#include "app/Studio.h"
#include "library/Library.h"
#include "library/LibraryPage.h"
#include "library/MediaView.h"
#include "platform/ActivationPolicy.h"
#include "platform/Memory.h"
#include "testsupport/ProcessMemory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// VmRSS, RssAnon and RssFile in MB, then VmRSS with the processes it
// started (the local player's, …).
QByteArray residentLine()
{
    QByteArray line;
    // The space goes before each field but the first, so the line has no leading blank: parse() in
    // MemoryBench.cpp splits at single spaces and refuses a line without exactly five parts, the
    // tag and these four figures.
    for (const char* field : {"VmRSS:", "RssAnon:", "RssFile:"})
        line += (line.isEmpty() ? "" : " ") + QByteArray::number(molvik::test::statusMb(0, field), 'f', 1);
    return line + ' ' + QByteArray::number(molvik::test::treeStatusMb(0, "VmRSS:"), 'f', 1);
}

void say(const QByteArray& line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    // Into a pipe stdout is fully buffered, so without the flush the reader would wait for a line
    // that sits here while the tour goes on.
    std::fflush(stdout);
}

// Steps that each wait for a condition (or a time) before the next begins.
class Script : public QObject {
public:
    struct Step {
        const char* name;
        std::function<bool()> ready; // polled until true
        std::function<void()> then;
        // Counted from the moment the step before ended its wait, so it includes the time that
        // step's action took.
        int limitMs = 60000;
    };

    void add(Step step) { m_steps.push_back(std::move(step)); }
    // The wait begins at this step's first poll, not when the script is built; the shared timer
    // lets the stored lambda, which is const, start it. With polls 50 ms apart, 2000 ms may take
    // about 2050. ms must stay below the default limitMs of 60000, or the step is given up.
    void after(const char* name, int ms, std::function<void()> then)
    {
        auto began = std::make_shared<QElapsedTimer>();
        m_steps.push_back({name, [began, ms] {
                               if (!began->isValid())
                                   began->start();
                               return began->elapsed() >= ms;
                           },
                           std::move(then)});
    }
    void start()
    {
        connect(&m_poll, &QTimer::timeout, this, &Script::poll);
        m_poll.start(50);
        m_stepTime.start();
    }

private:
    // Passes at most one step per tick. The step is held by reference while its action runs, so an
    // action must not add steps: growing the vector would move the function being called.
    void poll()
    {
        if (m_next >= m_steps.size())
            return;
        Step& step = m_steps[m_next];
        if (step.ready()) {
            ++m_next;
            m_stepTime.restart();
            if (step.then)
                step.then();
        } else if (m_stepTime.elapsed() > step.limitMs) {
            std::fprintf(stderr, "memory tour: gave up waiting for %s\n", step.name);
            // Ends the event loop, so exec() in main returns 2 and the reader misses the figure it
            // waits for.
            QCoreApplication::exit(2);
        }
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_poll;
    QElapsedTimer m_stepTime;
};

} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("ai.quenvarlin.molvik.*.debug=false"));
    molvik::memory::tuneAllocator();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Molvik"));
    QApplication::setOrganizationDomain(QStringLiteral("quenvarlin.ai"));
    QApplication::setDesktopFileName(QStringLiteral("molvik"));
    // The tour closes the window and measures 3 s later; with Qt's default the closing would end
    // the event loop before the second figure.
    QApplication::setQuitOnLastWindowClosed(false);

    molvik::Backends backends;
    const molvik::Platform platform = backends.platform();
    platform.activation->setPolicy(molvik::ActivationPolicy::Policy::accessory);
    molvik::memory::unloadIdleLibraries();
    molvik::AppDelegate delegate(platform);
    QTimer::singleShot(0, &delegate, &molvik::AppDelegate::applicationDidFinishLaunching);

    using molvik::Page;
    Script script;
    size_t clipsBefore = 0;
    auto window = [&delegate] { return delegate.window(); };
    auto idle = [&delegate] { return delegate.studio() && delegate.studio()->state().isIdle(); };
    // Null while a part of the chain does not exist yet, so the steps look it up afresh at each
    // poll instead of keeping a pointer.
    auto preview = [&delegate]() -> molvik::MoviePreview* {
        auto* page = delegate.window() ? delegate.window()->findChild<molvik::LibraryPage*>() : nullptr;
        return page && page->media() ? page->media()->preview() : nullptr;
    };

    script.add({"the window", [&] { return window() && window()->isVisible(); }, nullptr});
    // A file named on the command line receives the mappings at the start
    // (its name with ".fresh") and at the end.
    const QString maps = app.arguments().value(1);
    auto saveMaps = [](const QString& file) {
        QFile in(QStringLiteral("/proc/self/smaps")), out(file);
        if (!file.isEmpty() && in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            out.write(in.readAll());
    };
    script.after("the start to settle", 2000, [&] {
        // An empty name stays empty, which saveMaps skips; with the suffix it would write a file
        // called ".fresh" in the working directory.
        saveMaps(maps.isEmpty() ? maps : maps + QStringLiteral(".fresh"));
        say("fresh " + residentLine());
    });
    // The count is taken just before recording begins: with 3 clips now, the later step waits for
    // at least 4.
    script.after("the figure to be read", 500, [&] {
        clipsBefore = delegate.library()->clips().size();
        delegate.record();
    });
    script.add({"the recording to start",
                [&] { return delegate.studio()->state().kind() == molvik::Studio::State::Kind::recording; },
                nullptr});
    script.after("five seconds of recording", 5000, [&] { delegate.stop(); });
    script.add({"the recording in the Library",
                [&] { return idle() && delegate.library()->clips().size() > clipsBefore; }, [&] {
                    // The wait saw more clips than clipsBefore, so there is at least one and
                    // newest points at a real clip.
                    const auto& clips = delegate.library()->clips();
                    // The newest capture.
                    auto newest = std::max_element(clips.begin(), clips.end(), [](const auto& a, const auto& b) {
                        return a.created < b.created;
                    });
                    delegate.openPage(Page::library);
                    delegate.library()->setSelectedID(newest->id);
                }});
    script.add({"the movie loaded", [&] {
                    molvik::MoviePreview* p = preview();
                    // click() does nothing on a disabled button, so the step waits for it to be
                    // enabled as well; otherwise the playback would not begin and the next step
                    // would run out its time.
                    return p && p->player() && p->player()->duration() > 0 && p->playButton()->isEnabled();
                },
                [&] { preview()->playButton()->click(); }});
    script.add({"the playback to end", [&] {
                    molvik::MoviePreview* p = preview();
                    // A player that has not begun is not playing either; the position above 0
                    // tells the end from the start.
                    return p && p->player() && !p->player()->playing() &&
                           p->player()->position() > 0;
                },
                nullptr, 30000});
    for (Page page : molvik::kAllPages) {
        // The page is captured by value, as the action runs after the loop variable is gone.
        script.after("a page", 1000, [&delegate, page] { delegate.openPage(page); });
    }
    script.after("the last page", 1000, [&] { window()->close(); });
    script.after("the closed window to settle", 3000, [&] {
        saveMaps(maps);
        say("after " + residentLine());
    });
    script.start();
    const int code = app.exec();
    molvik::memory::keepIdleLibraries();
    return code;
}
