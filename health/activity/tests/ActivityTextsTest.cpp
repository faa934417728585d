/*
 * Checks the wording and drawing geometry behind the activity screens by comparing results with
 * fixed texts and coordinates, with no window open and no app asked to quit. Small builders make a
 * process, a load sample or a quit target, and the tests then set the fields they are about. A CPU
 * figure of 100 means one full core, so texts about the whole computer take a core count to divide
 * by. Samples are placed by seconds after one fixed start time, which makes gaps, captions and
 * positions on the plot exact.
 */
#include "health/activity/ActivityDetails.h"
#include "health/activity/ActivityLook.h"
#include "health/activity/ActivityRows.h"
#include "health/activity/CPUHistory.h"
#include "health/activity/MacActivityFooter.h"
#include "health/activity/RunningApps.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace molvik;
using Work = MacActivitySummary::Work;
using Mode = ActivityQuitClient::Mode;
using Result = ActivityQuitClient::Result;

namespace {

const QDateTime kStart(QDate(2024, 3, 5), QTime(9, 41, 5), Qt::LocalTime);

MacCPUProcess process(const QString& name, double percent = 10, std::optional<QString> owner = {})
{
    MacCPUProcess p;
    p.name = name;
    p.percent = percent;
    p.owner = std::move(owner);
    return p;
}

// The cast cuts to whole milliseconds, so a gap of 44.9 s cannot turn into 45 s, where the plotted
// line breaks. Heat is normal and the two optional fields stay empty until a test sets them.
MacLoadPoint sample(double seconds, double cpu)
{
    return MacLoadPoint{kStart.addMSecs(static_cast<qint64>(seconds * 1000)), cpu, MacHeat::normal, std::nullopt,
                        std::nullopt};
}

// The bundle id is the name without its spaces, so two targets of one name share it too, and the
// pid alone tells them apart.
ActivityQuitTarget target(const QString& name, qint32 pid)
{
    ActivityQuitTarget t;
    t.source = t.application = ActivityQuitTarget::Identity{pid, 1, 1'600'000'000, 0};
    t.name = name;
    t.bundleID = QStringLiteral("org.example.") + QString(name).remove(QLatin1Char(' '));
    return t;
}

// QLocale's default belongs to the whole process, so it is put back even when an ASSERT ends the
// test early; later tests would otherwise inherit it.
struct InCLocale : ::testing::Test {
    InCLocale() { QLocale::setDefault(QLocale::c()); }
    ~InCLocale() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

// Advice, symbol and title are decided separately: upowerd has its own symbol and title yet gets
// the general advice. For advice the owner goes before the name, so clang under Simulator gets the
// simulator sentence, not the compiler one.
TEST(ProcessAdvice, TheFirstMatchingRuleDecidesAdviceSymbolAndComponentTitle)
{
    struct Case {
        const char* name;
        const char* owner;
        const char* advice; // how the sentence begins
        const char* symbol;
        const char* title;
    };
    const char* other = "Compare the load with what you’re doing.";
    const char* compiler = "A compiler can use several cores at once.";
    const char* plain = "square.stack.3d.up.fill";
    // Matching is case-sensitive: Clang and simulator fall through where clang and Simulator
    // match. Names such as systemd-journal, tracker-miner-f and Isolated Web Co are 15 characters
    // long because Linux cuts process names there, so the rules must know the cut form. swift-test
    // gets the compiler's advice and symbol but keeps its own name as title.
    const std::vector<Case> cases{
        {"clang", "Simulator", "This process runs inside a device simulator.", "hammer.fill", "C and C++ compiler"},
        {"Clang", nullptr, other, plain, "Clang"},
        {"clang", "simulator", compiler, "hammer.fill", "C and C++ compiler"},
        {"swift-frontend", nullptr, compiler, "hammer.fill", "Swift compiler"},
        {"swift-build", nullptr, compiler, "hammer.fill", "Build tools"},
        {"ld", nullptr, compiler, "hammer.fill", "Linker"},
        {"cc1plus", nullptr, compiler, "hammer.fill", "C and C++ compiler"},
        {"as", nullptr, compiler, "hammer.fill", "Assembler"},
        {"swift-test", nullptr, compiler, "hammer.fill", "swift-test"},
        {"rustc", nullptr, compiler, "hammer.fill", "Rust compiler"},
        {"systemd-journal", nullptr, "This system service keeps the system’s logs.", plain, "System logs"},
        {"upowerd", nullptr, other, "bolt.fill", "Power management"},
        {"gnome-shell", nullptr, "The system is drawing windows", "macwindow.on.rectangle", "Drawing windows and displays"},
        {"packagekitd", nullptr, "The system is installing software", "arrow.down.circle", "Software updates"},
        {"tracker-miner-f", nullptr, "The desktop is indexing files", "magnifyingglass", "File search indexing"},
        {"snapd", nullptr, other, "square.grid.2x2.fill", "Snap and Flatpak apps"},
        {"tumblerd", nullptr, other, "photo.on.rectangle", "Making thumbnails"},
        {"Isolated Web Co", "Firefox", other, "globe", "Web page content"},
        {"pipewire", nullptr, other, "waveform", "Computer audio processing"},
        {"molvik-speech", nullptr, "Check whether Molvik is recording", "waveform", "Molvik"},
        {"molvik", nullptr, "Check whether Molvik is recording", plain, "Molvik"},
        // The macOS names mean nothing here.
        {"WindowServer", nullptr, other, plain, "WindowServer"},
        {"mds_stores", nullptr, other, plain, "mds_stores"},
        {"bird", nullptr, other, plain, "bird"},
        {"Example Helper (Renderer)", "Example", other, plain, "Window content"},
        {"Example Helper (GPU)", "Example", other, plain, "Graphics"},
        {"Example Helper", "Example", other, plain, "App helper"},
        {"Helper", nullptr, other, plain, "Helper"},
    };
    for (const Case& c : cases) {
        const MacCPUProcess p =
            process(QString::fromUtf8(c.name), 10, c.owner ? std::optional(QString::fromUtf8(c.owner)) : std::nullopt);
        EXPECT_TRUE(p.advice().startsWith(QString::fromUtf8(c.advice))) << c.name << ": " << p.advice().toStdString();
        EXPECT_EQ(p.symbol(), QString::fromUtf8(c.symbol)) << c.name;
        // Catches a misspelling that the code and the table above share: the symbol set must hold
        // the name too.
        EXPECT_TRUE(Symbols::has(p.symbol())) << p.symbol().toStdString();
        EXPECT_EQ(p.componentTitle(), QString::fromUtf8(c.title)) << c.name;
    }
}

// A known project beats the kind of build in the heading, and a name that no rule knows is shown
// as it is, so Swiftc with a capital stays Swiftc.
TEST(ProcessDetails, HeadingsAndFiguresShowOnlyWhatIsKnown)
{
    MacCPUProcess test = process(QStringLiteral("swift-test"));
    EXPECT_EQ(ProcessDetails::heading(test), QStringLiteral("Swift build"));
    test.project = QStringLiteral("Orchard");
    EXPECT_EQ(ProcessDetails::heading(test), QStringLiteral("Building Orchard"));
    EXPECT_EQ(ProcessDetails::heading(process(QStringLiteral("clang"))), QStringLiteral("Building software"));
    EXPECT_EQ(ProcessDetails::heading(process(QStringLiteral("Swiftc"))), QStringLiteral("Swiftc"));
    EXPECT_EQ(ProcessDetails::heading(process(QStringLiteral("baloo_file"))), QStringLiteral("File search indexing"));

    using Row = ProcessDetails::Row;
    // 50 is half of one core, and 50 / 4 cores = 12.5% of the computer. A field without a value
    // gives no row, not an empty one.
    EXPECT_EQ(ProcessDetails::rows(process(QStringLiteral("worker"), 50), 4),
              (std::vector<Row>{{QStringLiteral("Process"), QStringLiteral("worker")},
                                {QStringLiteral("Share of computer CPU"), QStringLiteral("12.5%")}}));
    // Order counts, since the vectors are compared element by element. Both shares are divided by
    // the 4 cores: 200 gives 50% now, and a lifetime figure of 40 gives 10% on average. 3600 s
    // keeps its zero minutes and reads 1h 0m.
    MacCPUProcess full = process(QStringLiteral("clang"), 200, QStringLiteral("Xcode"));
    full.pid = 321;
    full.project = QStringLiteral("Orchard");
    full.elapsed = 3600;
    full.lifetimeCPU = 40;
    EXPECT_EQ(ProcessDetails::rows(full, 4),
              (std::vector<Row>{{QStringLiteral("Process"), QStringLiteral("clang")},
                                {QStringLiteral("PID"), QStringLiteral("321")},
                                {QStringLiteral("Origin"), QStringLiteral("Xcode")},
                                {QStringLiteral("Build folder"), QStringLiteral("Orchard")},
                                {QStringLiteral("Share of computer CPU"), QStringLiteral("50%")},
                                {QStringLiteral("Running for"), QStringLiteral("1h 0m")},
                                {QStringLiteral("Average since start"), QStringLiteral("10%")}}));
    EXPECT_EQ(ProcessDetails::groupSentence(MacCPUProcess::Group{QStringLiteral("Xcode"), 3, 240, QString()}, 4),
              QStringLiteral("3 Xcode tasks used about 60% of your computer’s CPU together."));
}

TEST_F(InCLocale, HeatBadgesPercentagesTimesAndSnapshotLines)
{
    EXPECT_EQ(activity::heatBadge(MacHeat::normal),
              (activity::HeatBadge{QStringLiteral("No heat warning from the system"), Color::mint(),
                                   QStringLiteral("Low thermal pressure")}));
    EXPECT_EQ(activity::heatBadge(MacHeat::warm).color, Color::coral());
    EXPECT_EQ(activity::heatBadge(MacHeat::high).text, QStringLiteral("Your computer is hot"));
    EXPECT_EQ(activity::heatBadge(MacHeat::critical),
              (activity::HeatBadge{QStringLiteral("Your computer needs to cool down"), activity::red(),
                                   QStringLiteral("Critical thermal pressure")}));
    EXPECT_EQ(activity::heatBadge(MacHeat::unknown),
              (activity::HeatBadge{QStringLiteral("Heat status unavailable"), Color::quiet(),
                                   QStringLiteral("Thermal pressure unavailable")}));

    // Halves round away from zero: 12.5 gives 13 and -0.5 gives -1, where rounding to even would
    // give 12 and 0. NaN and infinity become a dash, as does 1e300, which is finite but too large
    // for any built-in integer type.
    for (const auto& [value, text] : std::vector<std::pair<double, const char*>>{
             {37.5, "38%"}, {0.4, "0%"}, {12.5, "13%"}, {12.49, "12%"}, {-0.5, "-1%"},
             {std::nan(""), "—"}, {std::numeric_limits<double>::infinity(), "—"}, {1e300, "—"}})
        EXPECT_EQ(activity::wholePercent(value), QString::fromUtf8(text)) << value;

    EXPECT_EQ(activity::timeOfDay(kStart, true), QStringLiteral("09:41:05"));
    EXPECT_EQ(activity::timeOfDay(kStart, false), QStringLiteral("09:41"));
    // Leaves the C locale for a moment to see a 12-hour clock. The text is checked at its two ends
    // because the kind of space before AM can differ between versions of the locale data.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(activity::timeOfDay(kStart, true).startsWith(QStringLiteral("9:41:05")));
    EXPECT_TRUE(activity::timeOfDay(kStart, true).endsWith(QStringLiteral("AM")));
    EXPECT_FALSE(activity::timeOfDay(kStart, false).contains(QStringLiteral("05")));
    QLocale::setDefault(QLocale::c());

    MacLoadPoint moment = sample(0, 12.5);
    moment.heat = MacHeat::critical;
    EXPECT_EQ(ActivitySnapshot::text(moment, QStringLiteral("Your computer needs to cool down")),
              QStringLiteral("Your computer needs to cool down · 09:41:05\n13% total · Critical thermal pressure"));
    // Rounding must happen once: 12.49 gives 12%, but by way of one decimal, 12.5, it would become
    // 13%.
    moment.cpu = 12.49;
    moment.heat = MacHeat::unknown;
    EXPECT_EQ(ActivitySnapshot::text(moment, QStringLiteral("CPU activity")),
              QStringLiteral("CPU activity · 09:41:05\n12% total · Thermal pressure unavailable"));
}

// Parts of a second are cut, not rounded, so 59.9 gives 59s and not 1m. Zero seconds are dropped
// after a minute: 285 = 4 × 60 + 45 reads 4m 45s, 300 reads 5m. Under one second there is no span
// to name.
TEST(CPUHistory, CaptionsCountWholeMinutesAndSeconds)
{
    for (const auto& [duration, text] : std::vector<std::pair<double, const char*>>{
             {0, "Collecting samples"}, {0.5, "Collecting samples"}, {std::nan(""), "Collecting samples"},
             {1, "1s ago"}, {45, "45s ago"}, {59.9, "59s ago"}, {60, "1m ago"}, {61, "1m 1s ago"},
             {285, "4m 45s ago"}, {300, "5m ago"}})
        EXPECT_EQ(CPUHistory::caption(duration), QString::fromUtf8(text)) << duration;
}

TEST(CPUHistory, SceneOfEmptyOneAndTwoSampleHistories)
{
    // An inset of 5 on each side leaves x from 5 to 195 and y from 5 at 100% down to 44 at 0%. The
    // four grid lines cut that height into three steps of 13.
    const QSizeF plot(200, 49); // a drawing area of 190 × 39
    const CPUHistoryScene empty = CPUHistory::scene({}, std::nullopt, plot);
    EXPECT_EQ(empty.grid, (std::vector<double>{5, 18, 31, 44}));
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_FALSE(empty.ring || empty.dot || empty.peak || empty.peakButton);
    EXPECT_EQ(empty.caption, QStringLiteral("Collecting samples"));
    EXPECT_EQ(empty.accessibleValue, QStringLiteral("Collecting samples"));
    EXPECT_FALSE(CPUHistory::scene({}, 100.0, plot).pointed) << "nothing to point at";

    // One sample spans no time, so it goes to the right edge, where now is, at 5 + 39 × 0.5 =
    // 24.5. A ring for the peak would lie on the dot itself, so it is left out.
    const CPUHistoryScene one = CPUHistory::scene({sample(0, 50)}, std::nullopt, plot);
    EXPECT_EQ(one.dot, QPointF(195, 24.5)); // the right inset, at its height
    EXPECT_FALSE(one.ring) << "the peak is the last sample";
    EXPECT_FALSE(one.peakButton) << "one sample";
    EXPECT_EQ(one.accessibleValue, QStringLiteral("Collecting samples to now, peak 50 percent"));

    // Height is 5 + 39 × (1 - share / 100), so 80% lies at 12.8, above 20% at 36.2. The ring marks
    // the peak and the dot the latest sample.
    const CPUHistoryScene two = CPUHistory::scene({sample(0, 80), sample(15, 20)}, std::nullopt, plot);
    ASSERT_EQ(two.segments.size(), 1u);
    EXPECT_EQ(two.segments[0], (std::vector<QPointF>{{5, 5 + 39 * 0.2}, {195, 5 + 39 * 0.8}}));
    EXPECT_EQ(two.caption, QStringLiteral("15s ago"));
    EXPECT_EQ(two.peakButton, QStringLiteral("Peak 80%"));
    EXPECT_EQ(two.ring, two.segments[0][0]);
    EXPECT_EQ(two.dot, two.segments[0][1]);
    EXPECT_EQ(two.accessibleValue, QStringLiteral("15s ago to now, peak 80 percent"));

    // The tie decides the ring: if the earlier sample were the peak, a ring would appear at the
    // left, away from the dot.
    const CPUHistoryScene level = CPUHistory::scene({sample(0, 40), sample(15, 40)}, std::nullopt, plot);
    EXPECT_EQ(level.peak->time, sample(15, 40).time) << "the later of equals";
    EXPECT_FALSE(level.ring);
}

TEST(CPUHistory, PausesBreakTheLineAndPointingMovesTheDot)
{
    const QSizeF plot(200, 49);
    // The last two samples are 15 s apart and stay joined, so the count depends on the first gap
    // alone: one segment when it is bridged, two when it is not.
    const auto segments = [&](double gap) {
        return CPUHistory::scene({sample(0, 10), sample(gap, 20), sample(gap + 15, 30)}, std::nullopt, plot)
            .segments.size();
    };
    EXPECT_EQ(segments(44.9), 1u);
    EXPECT_EQ(segments(45), 2u);
    // A share that is not a number is left out and breaks the line too.
    EXPECT_EQ(CPUHistory::scene({sample(0, 10), sample(15, std::nan("")), sample(30, 30)}, std::nullopt, plot)
                  .segments.size(),
              2u);

    // The range is 100 s over 190 points, so 15 s lies at 5 + 28.5 = 33.5. The long pause after it
    // leaves a stretch where the pointer is near no sample.
    const std::vector<MacLoadPoint> history{sample(0, 90), sample(15, 30), sample(100, 20)};
    const auto at = [&](double x) { return CPUHistory::scene(history, x, plot); };
    const CPUHistoryScene onPeak = at(5);
    ASSERT_TRUE(onPeak.pointed);
    EXPECT_EQ(onPeak.pointed->time, history[0].time);
    EXPECT_FALSE(onPeak.ring) << "the dot sits on the peak";
    EXPECT_EQ(onPeak.dot, QPointF(5, 5 + 39 * 0.1));
    // 57.5 s into the range: the nearest sample is 42.5 s away.
    const CPUHistoryScene nowhere = at(5 + 190 * 0.575);
    // With no sample close enough the scene is drawn as if nothing were pointed at: the dot goes
    // back to the latest sample and the peak at time 0 gets its ring.
    EXPECT_FALSE(nowhere.pointed);
    EXPECT_TRUE(nowhere.ring);
    EXPECT_EQ(nowhere.dot, QPointF(195, 5 + 39 * 0.8));
    EXPECT_EQ(at(-40).pointed->time, history[0].time) << "left of the first";
    EXPECT_EQ(at(900).pointed->time, history[2].time) << "right of the last";
    EXPECT_DOUBLE_EQ(CPUHistory::fraction(5, 1), 0) << "an unmeasured plot divides by one";
}

// The group's name goes first, then the leader's owner, then the heat. The test adds them in
// reverse, so each must displace the one before.
TEST(CPUHistory, APointedSampleNamesItsGroupItsLeadersTaskOrTheHeat)
{
    MacLoadPoint moment = sample(0, 50);
    moment.heat = MacHeat::high;
    EXPECT_EQ(CPUHistory::pointedLabel(moment), QStringLiteral("High thermal pressure"));
    moment.leader = process(QStringLiteral("Example Helper"), 50, QStringLiteral("Example"));
    EXPECT_EQ(CPUHistory::pointedLabel(moment), QStringLiteral("Example"));
    moment.group = MacCPUProcess::Group{QStringLiteral("Orchard build"), 3, 150, QString()};
    EXPECT_EQ(CPUHistory::pointedLabel(moment), QStringLiteral("Orchard build"));
}

TEST(TaskRows, SymbolsHelpSharesAndBreakdownHeights)
{
    Work simulator{process(QStringLiteral("clang"), 0, QStringLiteral("Simulator")), {}};
    EXPECT_EQ(ActivityRow::symbolOf(simulator), QStringLiteral("iphone"));
    simulator.lead.owner = QStringLiteral("simulator");
    EXPECT_EQ(ActivityRow::symbolOf(simulator), QStringLiteral("hammer.fill"));

    // An idle lead with busy members shows the members' total.
    const MacCPUProcess idle = process(QStringLiteral("Example"), 0, QStringLiteral("Example"));
    // The lead is listed among the members with its 0. The sum is 0 + 150 + 250 = 400, which is
    // 50% of 8 cores; on 2 cores it would be 200% and is held at 100%.
    const Work app{idle, {idle, process(QStringLiteral("Example Helper"), 150), process(QStringLiteral("b"), 250)}};
    EXPECT_EQ(ActivityRow::shareText(app, 8), QStringLiteral("50%"));
    EXPECT_EQ(ActivityRow::shareText(app, 2), QStringLiteral("100%")) << "capped after the sum";
    EXPECT_EQ(ActivityRow::helpText(app), QStringLiteral("Inspect Example"));
    EXPECT_EQ(ActivityRow::accessibilityHint(app), QStringLiteral("Show task details and CPU use"));
    Work quittable = app;
    // The help names the quit target, Example App, and not the lead, so the user reads which app
    // would be quit.
    quittable.lead.quitTarget = target(QStringLiteral("Example App"), 70);
    EXPECT_EQ(ActivityRow::helpText(quittable), QStringLiteral("Inspect this task or quit Example App"));
    EXPECT_EQ(ActivityRow::accessibilityHint(quittable), QStringLiteral("Show task details and options to quit the app"));

    // Each member after the first adds 56: nothing for 1, 56 for 2, and 4 × 56 = 224 for 5.
    EXPECT_EQ(TaskBreakdown::heightFor(1), 0);
    EXPECT_EQ(TaskBreakdown::heightFor(2), 56);
    EXPECT_EQ(TaskBreakdown::heightFor(5), 224);
}

TEST(QuitTexts, EveryResultHasItsNoticeInTheDetailsAndTheAppList)
{
    const QString name = QStringLiteral("Example");
    struct Case {
        Result result;
        Mode mode;
        const char* details;
        const char* list;
    };
    // The mode changes the text of a request that went out, since a plain quit may stop at a save
    // prompt. The other two results are checked with one mode each.
    const std::vector<Case> cases{
        {Result::requested, Mode::quit, "Quit requested. Check the app for a prompt to save changes.",
         "Asked Example to quit. Check for a save prompt."},
        {Result::requested, Mode::forceQuit, "Force Quit requested. The app may still be closing.",
         "Asked Example to force quit."},
        {Result::unavailable, Mode::quit,
         "The app or task changed. Nothing was requested. Check the latest Activity list.",
         "Example changed or closed. No request was sent."},
        {Result::refused, Mode::forceQuit,
         "The system didn’t accept the request. Check the app in the system monitor.",
         "The system declined the request for Example."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacActivityTaskDetails::notice(c.result, c.mode), QString::fromUtf8(c.details));
        EXPECT_EQ(RunningApps::outcome(c.result, c.mode, name), QString::fromUtf8(c.list));
    }
}

TEST(ActivityFooter, AlertTitlesAndWhatStandsAfterTheHelp)
{
    using Reason = HeatIncident::Reason;
    EXPECT_EQ(MacActivityFooter::alertTitle(Reason::busy), QStringLiteral("Sustained CPU activity"));
    EXPECT_EQ(MacActivityFooter::alertTitle(Reason::warm), QStringLiteral("Your computer is running warm"));
    EXPECT_EQ(MacActivityFooter::alertTitle(Reason::high), QStringLiteral("Your computer is running hot"));
    EXPECT_EQ(MacActivityFooter::alertTitle(Reason::critical), QStringLiteral("Your computer needs to cool down"));

    using Middle = MacActivityFooter::Middle;
    // The settings status wins even when there is an alert to show, while allowed and checking let
    // the alert through. With requestable and no alert the place stays empty.
    EXPECT_EQ(MacActivityFooter::middle(AccessStatus::settings, true), Middle::permission);
    EXPECT_EQ(MacActivityFooter::middle(AccessStatus::allowed, true), Middle::lastAlert);
    EXPECT_EQ(MacActivityFooter::middle(AccessStatus::requestable, false), Middle::none);
    EXPECT_EQ(MacActivityFooter::middle(AccessStatus::checking, true), Middle::lastAlert);
}

TEST(RunningAppsList, SortsAsPeopleDoAndSearchesNamesOnly)
{
    const auto entry = [](const QString& name, qint32 pid) { return RunningApps::Entry{target(name, pid), QString()}; };
    const auto names = [](const std::vector<RunningApps::Entry>& entries) {
        QStringList out;
        for (const auto& e : entries)
            out << e.target.name + QLatin1Char('#') + QString::number(e.id());
        return out.join(QLatin1Char(' '));
    };
    // Digits are compared as numbers, so App 2 comes before App 10, where plain text order would
    // put 10 first. The two App 2 entries keep 3 before 5, which is both the order given and the
    // order of their pids.
    const std::vector<RunningApps::Entry> sorted = RunningApps::sorted(
        {entry(QStringLiteral("App 10"), 1), entry(QStringLiteral("safari"), 2), entry(QStringLiteral("App 2"), 3),
         entry(QStringLiteral("Café"), 4), entry(QStringLiteral("App 2"), 5)});
    EXPECT_EQ(names(sorted), QStringLiteral("App 2#3 App 2#5 App 10#1 Café#4 safari#2"));

    const auto found = [&](const QString& query) { return names(RunningApps::filter(sorted, query)); };
    EXPECT_EQ(found(QStringLiteral("saf")), QStringLiteral("safari#2"));
    EXPECT_EQ(found(QStringLiteral("SAFARI")), QStringLiteral("safari#2"));
    // Accents are ignored as well as case, so a plain e finds é.
    EXPECT_EQ(found(QStringLiteral("cafe")), QStringLiteral("Café#4"));
    // The query is trimmed at both ends, but the space inside it has to match. A query of spaces
    // alone becomes empty and lets the whole list through.
    EXPECT_EQ(found(QStringLiteral("  app 2 \n")), QStringLiteral("App 2#3 App 2#5"));
    EXPECT_EQ(found(QStringLiteral("   ")), names(sorted));
    EXPECT_EQ(found(QStringLiteral("org.example")), QString()) << "the id is not searched";
    EXPECT_EQ(found(QStringLiteral("3")), QString()) << "nor the pid";

    // Without a query the list itself is empty; with one, the search found nothing. A single space
    // counts as a query here.
    EXPECT_EQ(RunningApps::emptyText(QString()), QStringLiteral("No eligible apps are open."));
    EXPECT_EQ(RunningApps::emptyText(QStringLiteral(" ")), QStringLiteral("No matching apps."));
}
