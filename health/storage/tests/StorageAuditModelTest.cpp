/*
 * Drives the model's folder audit through idle, scanning, result and failed, and checks that only
 * the latest scan may change that state. The fixture installs an auditor whose calls are recorded
 * and left open, so a test decides when each one reports progress or ends, and in which order. The
 * space map gives way to the audit: it is hidden from the start of a scan until the audit is
 * cancelled. The last test removes the fake auditor and scans a real folder.
 */
#include "health/storage/tests/AuditFixture.h"
#include "health/storage/tests/TreeFixture.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;
using State = MacStatusModel::Audit::State;
using test::Answer;
using test::withFiles;

namespace {

struct AuditState : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    test::Audits audits;
    // Declared after the clock, the defaults and the audits it is given, so that it is destroyed
    // before them.
    std::unique_ptr<MacStatusModel> model;
    FileUrl a = FileUrl::fromPath("/folders/a", true);
    FileUrl b = FileUrl::fromPath("/folders/b", true);

    void SetUp() override
    {
        ActivitySystem system;
        system.clock = &clock;
        system.defaults = &defaults;
        model = std::make_unique<MacStatusModel>(QStringLiteral("/nonexistent"), std::vector<SpaceLocation>{}, system,
                                                 [] { return none(); });
        model->setAuditor(audits.auditor());
        // The storage page has to be chosen and the model opened before the map counts as visible,
        // which the first test takes as its starting point.
        model->setPage(MacStatusModel::Page::storage);
        model->open(true);
    }
    static QCoro::Task<std::vector<MacCPUProcess>> none() { co_return {}; }
    // Puts one file into the map's selection, so that a test can see whether ending an audit
    // clears it.
    void select()
    {
        model->space().toggle({FileUrl::fromPath("/folders/a/x"), 4096, a, {}});
    }
};

} // namespace

TEST_F(AuditState, OnlyTheLatestAuditReachesTheState)
{
    EXPECT_TRUE(model->space().visible());
    model->scan(a);
    // Scanning with a count of 0 is set by scan() itself, before any event is processed.
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::scanning(a, 0));
    EXPECT_FALSE(model->space().visible()) << "the map stops while an audit is shown";
    model->scan(b);
    ASSERT_EQ(audits.calls.size(), 2u);
    // The auditor gets the time in seconds, while the clock counts milliseconds.
    EXPECT_DOUBLE_EQ(audits.calls[1]->now, double(clock.wallNow().toMSecsSinceEpoch()) / 1000.0);

    // Late progress and the result of the first audit are dropped.
    audits.calls[0]->progress(7);
    audits.calls[1]->progress(3);
    // Progress reaches the model through the event loop, so it must run before the state is read.
    // Had the 7 of the first audit got through, the count or the folder would differ here.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::scanning(b, 3));
    audits.calls[0]->done.settle(withFiles(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->audit().state, State::scanning);

    audits.calls[1]->done.settle(withFiles(2));
    ASSERT_EQ(model->audit().state, State::result);
    EXPECT_EQ(model->audit().folder, b);
    EXPECT_EQ(model->audit().report->all.scanned, 2);
    EXPECT_FALSE(model->space().visible()) << "still stopped while the result is shown";
    audits.calls[1]->progress(9);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->audit().state, State::result) << "progress after the end changes nothing";

    // Selected while the result is shown, so that the cancel has something to clear.
    select();
    model->cancelAudit();
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::idle());
    EXPECT_TRUE(model->space().selection().empty());
    EXPECT_TRUE(model->space().visible());
}

TEST_F(AuditState, FailuresAndLeavingThePage)
{
    MacStorageAudit::Report unreadable;
    unreadable.unavailable = true;
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {{"an unavailable folder", unreadable}, {"a walk that failed", std::nullopt}};
    // The second round starts from the failed state of the first, which shows that a failure does
    // not block the next scan.
    for (const auto& c : cases) {
        model->scan(a);
        audits.calls.back()->done.settle(c.answer);
        EXPECT_EQ(model->audit(), MacStatusModel::Audit::failed(a)) << c.name;
    }

    model->scan(a);
    select();
    model->setPage(MacStatusModel::Page::activity);
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::idle());
    EXPECT_TRUE(model->space().selection().empty());
    // The abandoned audit still delivers a result; the page was left, so the state must stay idle.
    audits.calls.back()->done.settle(withFiles(1));
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::idle());

    model->setPage(MacStatusModel::Page::storage);
    model->scan(b);
    // Called in the middle of a scan: besides ending the audit it goes back to the activity page,
    // where the map is hidden.
    model->reset();
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::idle());
    EXPECT_EQ(model->page(), MacStatusModel::Page::activity);
    EXPECT_FALSE(model->space().visible());
}

TEST_F(AuditState, ARealAuditThroughTheWalkerThread)
{
    test::Tree tree;
    tree.file("clip.mov", 40'000);
    tree.file("sub/notes.txt", 4096);
    // An empty auditor makes the model run the real scan. Its answer arrives later, hence the
    // pumping below instead of a settle.
    model->setAuditor({});
    model->scan(tree.root());
    ASSERT_TRUE(test::pumpUntil([&] { return model->audit().state != State::scanning; }));
    ASSERT_EQ(model->audit().state, State::result);
    EXPECT_EQ(model->audit().report->all.scanned, 2);
    // 40,000 is not a multiple of 512, the unit in which blocks are counted, so the file's length
    // could not pass for its allocated size.
    EXPECT_EQ(model->audit().report->all.bytes(MacStorageAudit::Kind::video), tree.allocated("clip.mov"));
}
