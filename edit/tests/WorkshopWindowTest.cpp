/*
 * Drives the workshop window with clicks, keys and model calls, over a library fixture, fake
 * players and an engine whose jobs only wait on a virtual clock. Advancing that clock by 1 s
 * finishes loading and by 5 s finishes a job; a test that leaves it still sees the job running.
 * The window reaches the account, the movie chooser and the engine through callbacks that read the
 * fixture's fields at each call. A test therefore changes a field first and then causes a change
 * that makes the window read it again.
 */
#include "edit/WorkshopWindow.h"

#include "edit/OnDevicePlanner.h"

#include "library/tests/LibraryFixture.h"
#include "edit/CardArt.h"
#include "edit/MovieChooser.h"
#include "library/OpenPanel.h"
#include "testsupport/FakeMoviePlayers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>

using namespace molvik;
using namespace molvik::test;
using namespace std::chrono_literals;

namespace {

// Loading takes a virtual second; scene finding and renders take five and
// end with EditCancelled when cancelled.
struct SlowEngine {
    explicit SlowEngine(ManualClock& clock) : clock(clock) {}
    ManualClock& clock;
    // Handed to the render's progress callback; just under 1, so a test can tell rounding down
    // from rounding up.
    double progress = 0.999;
    int hostedCalls = 0;
    int localCalls = 0;
    // On-device suggestions start out refused; a test clears this to allow them.
    std::optional<QString> unavailable = LocalVideoEditor::kNotEligible;
    std::optional<QString> sentReference;

    // A sleep that ends early returns false. Turning that into an exception keeps the code after
    // the wait, such as writing the movie, from running for a cancelled job.
    static QCoro::Task<> wait(ManualClock& clock, std::chrono::milliseconds time, CancelToken cancel)
    {
        const bool passed = co_await clock.sleep(time, cancel);
        if (!passed)
            throw EditCancelled();
    }
    // The coroutines are static and take what they need as parameters, which are copied into the
    // coroutine frame. A coroutine lambda would reach its captures through the closure object,
    // which must then outlive the wait.
    static QCoro::Task<double> duration(ManualClock* clock, CancelToken cancel)
    {
        co_await wait(*clock, 1s, cancel);
        co_return 60.0;
    }
    static QCoro::Task<MovieShape> shape() { co_return MovieShape{QSizeF(1920, 1080), QTransform()}; }
    // The three scenes meet end to end and cover the 60 seconds that duration reports.
    static QCoro::Task<std::vector<EditSegment>> cuts(ManualClock* clock, CancelToken cancel)
    {
        co_await wait(*clock, 5s, cancel);
        co_return std::vector<EditSegment>{{0, 20, ""}, {20, 40, ""}, {40, 60, ""}};
    }
    static QCoro::Task<EditPlan> hosted(ManualClock* clock, CancelToken cancel)
    {
        co_await wait(*clock, 5s, cancel);
        co_return EditPlan{};
    }
    static QCoro::Task<> render(ManualClock* clock, RenderRequest ask, double progress, CancelToken cancel)
    {
        // Progress is reported before the wait, so a test can read it while the job is still
        // running.
        ask.progress(progress);
        co_await wait(*clock, 5s, cancel);
        // The file appears only once the wait has passed, so a cancelled render leaves none
        // behind. Its content is no real movie; the tests ask only whether it exists.
        QFile out(ask.to.toLocalFile());
        if (out.open(QIODevice::WriteOnly))
            out.write("movie");
    }

    WorkshopEngine engine()
    {
        WorkshopEngine e;
        ManualClock* c = &clock;
        e.duration = [c](QString, CancelToken t) { return duration(c, t); };
        e.shape = [](QString, CancelToken) { return shape(); };
        e.cuts = [c](QString, double, CancelToken t) { return cuts(c, t); };
        // The call is counted and its reference noted before the coroutine is created, so tests
        // can check both without moving the clock.
        e.suggestHosted = [c, this](HostedSuggestion ask, CancelToken t) {
            ++hostedCalls;
            sentReference = ask.reference;
            return hosted(c, t);
        };
        e.suggestLocal = [c, this](LocalSuggestion, CancelToken t) {
            ++localCalls;
            return hosted(c, t);
        };
        // Reads the field at each call, so a test can change the answer after the window has been
        // built.
        e.localUnavailable = [this] { return unavailable; };
        e.render = [c, this](RenderRequest a, CancelToken t) { return render(c, std::move(a), progress, t); };
        return e;
    }
};

// The window alone in a sheet, as the library page shows it.
struct WorkshopWindowTest : LibraryFixture {
    SlowEngine engine{clock};
    FakeMoviePlayers players;
    Clip clip;
    QString previews;
    // What the movie chooser answers, and the titles it was opened with.
    std::optional<QString> choice;
    QStringList chooserTitles;
    // Becomes null when the dialog is deleted, so a test may delete the sheet itself and
    // TearDown's delete then does nothing. The plain window pointer beside it dangles from that
    // moment.
    QPointer<QDialog> sheet;
    WorkshopWindow* window = nullptr;
    // The account object as the hosted panel reads it.
    std::optional<QString> subject = QStringLiteral("user-1");
    bool signingIn = false;
    QString accountMessage;
    int signIns = 0;
    Observable accountChanges;

    static QCoro::Task<> noWait() { co_return; }

    void SetUp() override
    {
        open();
        clip = addClip(QStringLiteral("Demo"));
        // Previews get a folder of their own inside the fixture's temporary one, so a test can
        // tell by the path that a render went there.
        previews = temp.file(QStringLiteral("private-tmp"));
        QDir().mkpath(previews);
    }
    // The window holds pointers to the engine, the players and other members of this fixture, so
    // it has to go before they are destroyed.
    void TearDown() override { delete sheet; }

    // Leaves the movie still loading, since the clock has not moved. The sheet owns the window. A
    // second call in one test would lose track of the first sheet, which would then never be
    // deleted.
    WorkshopWindow& show()
    {
        sheet = new QDialog;
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(0, 0, 0, 0);
        VideoWorkshop::Setup setup;
        setup.engine = engine.engine();
        setup.players = &players;
        // These lambdas read the fixture's fields live. Changing a field tells the window nothing
        // by itself; accountChanges has to be emitted afterwards.
        setup.account.subject = [this] { return subject; };
        setup.account.token = [] { return QStringLiteral("bearer-token"); };
        setup.account.busy = [this] { return signingIn; };
        setup.account.message = [this] { return accountMessage; };
        setup.account.signIn = [this] {
            ++signIns;
            return noWait();
        };
        setup.account.changes = &accountChanges;
        setup.previewFolder = previews;
        // Answers at once instead of opening a panel. An empty choice stands for a cancelled one.
        setup.chooseMovie = [this](const QString& title) {
            chooserTitles << title;
            return choice;
        };
        window = new WorkshopWindow(*library, clip, std::nullopt, std::move(setup), sheet);
        column->addWidget(window);
        sheet->show();
        return *window;
    }
    WorkshopWindow& loaded()
    {
        show();
        // Matches the one second that SlowEngine::duration waits.
        clock.advance(1s);
        return *window;
    }
    // A rendered preview waiting for Save copy or Keep editing: its file.
    QString previewed()
    {
        loaded();
        click(window->previewButton());
        clock.advance(5s);
        // An empty string means that no preview was made, so callers assert on it before going on.
        return model().rendered().value_or(QString());
    }
    VideoWorkshop& model() { return window->model(); }
    // Asks whether the widget would show if the window did, taking hidden parents in between into
    // account. The answer does not depend on the sheet being on screen.
    bool shown(QWidget* w) const { return w->isVisibleTo(window); }
    // Sends real mouse events, so a disabled button ignores the click, unlike a direct call into
    // the model.
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
};

} // namespace

TEST_F(WorkshopWindowTest, StaysLockedUntilTheMovieIsOpened)
{
    show();
    EXPECT_EQ(window->width(), WorkshopWindow::kWidth);
    EXPECT_EQ(window->footerTitle()->text(), QStringLiteral("Opening video\u2026"));
    EXPECT_FALSE(window->previewButton()->isEnabled());
    EXPECT_FALSE(window->exportButton()->isEnabled());
    EXPECT_FALSE(window->editor()->isEnabled());
    EXPECT_FALSE(shown(window->undoButton()));

    clock.advance(1s);
    EXPECT_TRUE(window->previewButton()->isEnabled());
    EXPECT_TRUE(window->exportButton()->isEnabled());
    EXPECT_TRUE(window->editor()->isEnabled());
    // The engine reports 60 seconds, which the footer shows as one minute.
    EXPECT_TRUE(window->footerTitle()->text().startsWith(QStringLiteral("1:")));
    // The plan starts as one scene, long enough to be split.
    ASSERT_EQ(window->splitButtons().size(), 1u);
    EXPECT_TRUE(window->splitButtons()[0]->isEnabled());
    EXPECT_FALSE(window->cutButtons()[0]->isEnabled()); // the only scene
}

TEST_F(WorkshopWindowTest, EscapeAndClosingAreRefusedWhileAJobRuns)
{
    loaded();
    // The clock stays where it is after this click, so the scene search remains open for all the
    // checks up to the cancel.
    click(window->findButton());
    ASSERT_TRUE(model().job());
    EXPECT_FALSE(window->editor()->isEnabled());
    EXPECT_FALSE(window->closeButton()->isEnabled());
    EXPECT_TRUE(shown(window->cancelButton()));
    EXPECT_FALSE(shown(window->exportButton()));

    // Escape arrives as a key press and close() as a close event, so both ways out are tried.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());

    click(window->cancelButton());
    // The job need not be gone when the click returns, so the event loop runs until it is.
    // Cancelling then leaves no error to show.
    pumpUntil([&] { return !model().job(); });
    EXPECT_FALSE(model().error());
    EXPECT_EQ(window->splitButtons().size(), 1u); // the plan is unchanged
    EXPECT_TRUE(window->closeButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(WorkshopWindowTest, SceneRowsFollowThePlan)
{
    loaded();
    click(window->findButton());
    // Completes the five-second scene search, whose three scenes become three rows.
    clock.advance(5s);
    ASSERT_FALSE(model().job());
    ASSERT_EQ(window->splitButtons().size(), 3u);
    EXPECT_TRUE(shown(window->undoButton()));
    EXPECT_TRUE(window->cutButtons()[1]->isEnabled());

    // A typed time is read in the user's locale and clamped to the movie.
    QList<QLineEdit*> end;
    for (QLineEdit* field : window->findChildren<QLineEdit*>())
        if (field->accessibleName() == QStringLiteral("End in seconds"))
            end << field;
    ASSERT_EQ(end.size(), 3);
    end[2]->setFocus();
    end[2]->setText(QStringLiteral("9999"));
    // setText does not emit editingFinished, so the signal is sent by hand, as if the user had
    // left the field.
    Q_EMIT end[2]->editingFinished();
    EXPECT_EQ(model().plan().segments[2].end, 60);
    EXPECT_EQ(end[2]->text(), scenes::timeText(60, QLocale()));

    click(window->cutButtons()[0]);
    EXPECT_EQ(window->splitButtons().size(), 2u);
    // Undo holds a single step. It takes back the cut, from two scenes to three, and the button
    // then hides instead of offering a way back to the plan before the scene search.
    click(window->undoButton());
    EXPECT_EQ(window->splitButtons().size(), 3u);
    EXPECT_FALSE(shown(window->undoButton()));
}

// Each click replaces the row holding the button clicked; the button must
// outlive its own click (memcheck sees the read if it does not).
TEST_F(WorkshopWindowTest, CutAndSplitClickedAgainAndAgainThroughTheirOwnRows)
{
    loaded();
    click(window->findButton());
    clock.advance(5s);
    ASSERT_EQ(window->splitButtons().size(), 3u);

    // A QPointer can tell later whether the button still exists, without touching it.
    QPointer<QAbstractButton> first = window->cutButtons()[0];
    click(first);
    // The button is fetched again because the first click replaced the rows; the old one no longer
    // belongs to a row in view.
    click(window->cutButtons()[0]);
    EXPECT_EQ(window->splitButtons().size(), 1u);
    EXPECT_TRUE(first && !first->isVisible()); // gone from view, deleted later
    click(window->splitButtons()[0]);
    click(window->splitButtons()[1]);
    EXPECT_EQ(window->splitButtons().size(), 3u);
    // Ordinary event processing at this level does not carry out deleteLater, so the deferred
    // deletions are sent explicitly. Only then is the old button gone, and only the three current
    // rows are left to be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_EQ(window->findChildren<QFrame*>(QStringLiteral("sceneRow")).size(), 3);
}

// A key typed at a field's limit changes nothing in the plan, so nothing is
// announced; the field must still show what the plan holds.
TEST_F(WorkshopWindowTest, AFieldAtItsLimitKeepsShowingThePlan)
{
    loaded();
    // Finds a line edit by its placeholder text. The null result for an unknown text is caught by
    // the assertion in the loop.
    auto lineNamed = [&](const QString& placeholder) {
        for (QLineEdit* field : window->findChildren<QLineEdit*>())
            if (field->placeholderText() == placeholder)
                return field;
        return static_cast<QLineEdit*>(nullptr);
    };
    // The held text is a function, not a string, because typing changes the plan and the value
    // must be read afterwards.
    struct Case {
        QLineEdit* field;
        qsizetype limit;
        std::function<QString()> held;
    } cases[] = {
        {lineNamed(QStringLiteral("Optional")), EditPlan::kTitleLimit, [&] { return model().plan().title; }},
        {lineNamed(scenes::labelPlaceholder(0)), EditPlan::kLabelLimit,
         [&] { return model().plan().segments[0].label; }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.field);
        c.field->setFocus();
        // The last three keys come when the field is already full, which is the case where the
        // plan does not change and the field has to be put right anyway.
        QTest::keyClicks(c.field, QString(c.limit + 3, QLatin1Char('a')));
        EXPECT_EQ(c.held().size(), c.limit);
        EXPECT_EQ(c.field->text(), c.held());
    }

    model().setTab(EditPanel::ai);
    QTextEdit* brief = window->localBriefField();
    brief->setPlainText(QString(aiPanel::kLocalBriefLimit, QLatin1Char('b')));
    // setPlainText leaves the cursor at the start. Keys typed there would push the last letters
    // out and so change the brief, while at the end they are simply dropped.
    brief->moveCursor(QTextCursor::End);
    QTest::keyClicks(brief, QStringLiteral("cc"));
    EXPECT_EQ(brief->toPlainText(), model().localBrief());
    EXPECT_EQ(model().localBrief().size(), aiPanel::kLocalBriefLimit);
}

TEST_F(WorkshopWindowTest, APreviewShowsItsProgressAndGoesWithTheWindow)
{
    loaded();
    click(window->previewButton());
    // Lets the progress reported by the render reach the label.
    QCoreApplication::processEvents();
    // 0.999 shows as 99%, rounded down, so 100% does not appear while the render is still running.
    EXPECT_EQ(window->percentLabel()->text(), QStringLiteral("99%"));
    EXPECT_TRUE(shown(window->percentLabel()));
    clock.advance(5s);
    ASSERT_TRUE(model().rendered());
    const QString preview = *model().rendered();
    EXPECT_TRUE(QFileInfo::exists(preview));
    EXPECT_TRUE(preview.startsWith(previews));
    EXPECT_TRUE(shown(window->keepButton()));
    EXPECT_TRUE(shown(window->saveButton()));
    EXPECT_FALSE(shown(window->editor()));
    EXPECT_FALSE(shown(window->undoButton()));

    // Destroys the window and its model with a preview still undecided, which has to remove the
    // file as well.
    delete sheet;
    EXPECT_FALSE(QFileInfo::exists(preview));
}

TEST_F(WorkshopWindowTest, SaveCopyFilesThePreviewAndCloses)
{
    const QString preview = previewed();
    ASSERT_FALSE(preview.isEmpty());
    // Noted before the save, so the check can ask for exactly one clip more. The new copy is
    // expected at the front of the list.
    const size_t clips = library->clips().size();

    click(window->saveButton());
    EXPECT_FALSE(QFileInfo::exists(preview));
    ASSERT_EQ(library->clips().size(), clips + 1);
    EXPECT_TRUE(QFileInfo::exists(library->fileOf(library->clips().front())));
    EXPECT_FALSE(sheet->isVisible());
}

// The alert names what could not be filed and where, never the bare
// system string; the preview stays for another try.
TEST_F(WorkshopWindowTest, AFailedSaveCopyNamesWhatFailedAndWhere)
{
    const QString preview = previewed();
    ASSERT_FALSE(preview.isEmpty());
    const QString folder = library->files();

    // With the library's folder gone the copy cannot be written, which yields the "No such file or
    // directory" part of the message.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    click(window->saveButton());
    ASSERT_TRUE(model().error());
    EXPECT_EQ(*model().error(), QStringLiteral("The edited copy couldn’t be saved in “%1”: No such file or directory.")
                                    .arg(QDir::toNativeSeparators(folder)));
    EXPECT_EQ(model().rendered(), preview);
    EXPECT_TRUE(QFileInfo::exists(preview));

    // A full disk and a denied read are hard to bring about here, so the message function is
    // called directly. Its last argument chooses the side that failed: true for writing into the
    // folder, false for reading the preview.
    EXPECT_EQ(saveCopyFailure(ENOSPC, preview, folder, true),
              QStringLiteral("The edited copy couldn’t be saved in “%1” because there isn’t enough space.")
                  .arg(QDir::toNativeSeparators(folder)));
    EXPECT_EQ(saveCopyFailure(EACCES, preview, folder, false),
              QStringLiteral("The preview “%1” couldn’t be read: Permission denied.").arg(QFileInfo(preview).fileName()));
}

TEST_F(WorkshopWindowTest, KeepEditingDeletesThePreviewAndReturnsToTheEditor)
{
    loaded();
    click(window->previewButton());
    clock.advance(5s);
    ASSERT_TRUE(model().rendered());
    const QString preview = *model().rendered();

    click(window->keepButton());
    EXPECT_FALSE(QFileInfo::exists(preview));
    EXPECT_FALSE(model().rendered());
    EXPECT_TRUE(shown(window->editor()));
    ASSERT_TRUE(model().player());
    // The player must be back on the source movie, not on the deleted preview. The cast relies on
    // the fixture's FakeMoviePlayers having made the player.
    EXPECT_EQ(static_cast<FakeMoviePlayer*>(model().player())->file, model().source());
}

TEST_F(WorkshopWindowTest, NothingIsSentBeforeTheConfirmationIsAccepted)
{
    loaded();
    model().setTab(EditPanel::ai);
    model().setEngine(EditEngine::hosted);
    QAbstractButton* review = nullptr;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Review and send"))
            review = b;
    ASSERT_TRUE(review && shown(review));

    auto alert = [&]() -> QMessageBox* {
        // Looks at visible boxes only, since a dismissed one can remain a child of the window for
        // a while.
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
        return nullptr;
    };
    auto button = [](QMessageBox* box, const QString& text) -> QAbstractButton* {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    };
    click(review);
    QMessageBox* box = alert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Send stills for an AI edit?"));
    button(box, QStringLiteral("Cancel"))->click();
    // Gives the cancelled box a chance to finish closing before it is looked for again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(alert());
    EXPECT_FALSE(model().job());
    EXPECT_EQ(engine.hostedCalls, 0);

    click(review);
    ASSERT_TRUE(alert());
    button(alert(), QStringLiteral("Send and suggest"))->click();
    // The clock has not moved since the click, so the request is still under way and its activity
    // text can be read.
    EXPECT_TRUE(model().job());
    EXPECT_EQ(model().activity(), QStringLiteral("Preparing a Quenvarlin edit"));
    EXPECT_EQ(engine.hostedCalls, 1);
}

TEST_F(WorkshopWindowTest, TheOnDevicePanelSaysWhyItCannotBeAsked)
{
    loaded();
    EXPECT_FALSE(shown(window->onDeviceLine()));
    model().setTab(EditPanel::ai);
    EXPECT_TRUE(shown(window->onDeviceLine()));
    EXPECT_EQ(window->onDeviceLine()->text(),
              QStringLiteral("On-device AI is unavailable on this device. You can still use Find scenes."));
    EXPECT_FALSE(window->suggestButton()->isEnabled());
    // The click lands on a disabled button and must start nothing.
    click(window->suggestButton());
    EXPECT_FALSE(model().job());

    // Read again at the next change: a model that became ready is asked.
    engine.unavailable = std::nullopt;
    // Changing the engine's answer announces nothing, so some change in the model is needed to
    // make the window ask again; this one serves.
    model().setHighlights(true);
    EXPECT_FALSE(shown(window->onDeviceReason()));
    ASSERT_TRUE(window->suggestButton()->isEnabled());
    click(window->suggestButton());
    EXPECT_TRUE(model().job());
    EXPECT_EQ(engine.localCalls, 1);
}

TEST_F(WorkshopWindowTest, TheOnDeviceControlsSetTheWorkshop)
{
    loaded();
    model().setTab(EditPanel::ai);
    EXPECT_EQ(window->footageNote()->text(), QStringLiteral("Keeps all footage. Review the scenes before export."));
    click(window->footageButton(true));
    EXPECT_TRUE(model().highlights());
    EXPECT_EQ(window->footageNote()->text(),
              QStringLiteral("Highlights may omit scenes. Review the cuts before export."));

    // This é is a single code unit, so the 600 typed are cut to 500 by either way of counting. The
    // decomposed letters further down tell the two apart: 42 of them are 84 units but count as 42.
    window->localBriefField()->setPlainText(QStringLiteral("\u00E9").repeated(600));
    EXPECT_EQ(model().localBrief(), QStringLiteral("\u00E9").repeated(500));
    EXPECT_EQ(window->localBriefField()->toPlainText().size(), 500);
    EXPECT_EQ(window->localBriefCount()->text(), QStringLiteral("500/500"));
    // Characters, not code units.
    window->localBriefField()->setPlainText(QStringLiteral("e\u0301").repeated(42));
    EXPECT_EQ(window->localBriefCount()->text(), QStringLiteral("42/500"));

    EXPECT_FALSE(shown(window->narrationNote()));
    // The note about listening follows the box: it appears when narration is switched on and goes
    // when it is switched off.
    window->narrationBox()->click();
    EXPECT_TRUE(model().useNarration());
    EXPECT_TRUE(shown(window->narrationNote()));
    EXPECT_EQ(window->narrationNote()->text(), QStringLiteral("Listens to up to 18 seconds per scene on this computer."));
    window->narrationBox()->click();
    EXPECT_FALSE(shown(window->narrationNote()));
}

TEST_F(WorkshopWindowTest, SignedOutTheHostedPanelOffersSignInInstead)
{
    // Cleared before the window is built, so it starts signed out and no account change has to be
    // announced.
    subject.reset();
    loaded();
    model().setTab(EditPanel::ai);
    model().setEngine(EditEngine::hosted);
    EXPECT_FALSE(shown(window->reviewButton()));
    ASSERT_TRUE(shown(window->signInButton()));
    EXPECT_EQ(window->signInNote()->text(),
              QStringLiteral("Sign in for Quenvarlin edits. On this computer works without an account."));

    click(window->signInButton());
    EXPECT_EQ(signIns, 1);
    signingIn = true;
    Q_EMIT accountChanges.changed();
    EXPECT_FALSE(window->signInButton()->isEnabled());
    // Goes past the disabled button straight to the model, which must also refuse a second sign-in
    // while one is running; the count stays at 1.
    model().signIn();
    EXPECT_EQ(signIns, 1);

    signingIn = false;
    // While the account has a message, it takes the place of the standard sign-in note.
    accountMessage = QStringLiteral("Sign-in was cancelled.");
    Q_EMIT accountChanges.changed();
    EXPECT_TRUE(window->signInButton()->isEnabled());
    EXPECT_EQ(window->signInNote()->text(), accountMessage);

    // Signing in only brings the review button back; the count at the end shows that it sends no
    // request by itself.
    subject = QStringLiteral("user-2");
    Q_EMIT accountChanges.changed();
    EXPECT_TRUE(shown(window->reviewButton()));
    EXPECT_FALSE(shown(window->signInButton()));
    EXPECT_EQ(engine.hostedCalls, 0);
}

TEST_F(WorkshopWindowTest, TheChoosersSetThePresenterAndTheReference)
{
    loaded();
    model().setTab(EditPanel::presenter);
    MovieChooser& presenter = *window->presenterChooser();
    EXPECT_EQ(presenter.chooseButton()->text(), QStringLiteral("Choose presenter video"));
    EXPECT_FALSE(shown(presenter.removeButton()));

    // Cancelling changes nothing.
    click(presenter.chooseButton());
    EXPECT_EQ(chooserTitles, QStringList{QStringLiteral("Choose presenter video")});
    EXPECT_FALSE(model().presenter());

    // The button shows the file name alone, without the folder, while the model keeps the whole
    // path.
    choice = temp.file(QStringLiteral("takes/Camera take.mov"));
    click(presenter.chooseButton());
    EXPECT_EQ(model().presenter(), choice);
    EXPECT_EQ(presenter.chooseButton()->text(), QStringLiteral("Camera take.mov"));
    EXPECT_TRUE(shown(presenter.removeButton()));
    click(presenter.removeButton());
    EXPECT_FALSE(model().presenter());
    EXPECT_EQ(presenter.chooseButton()->text(), QStringLiteral("Choose presenter video"));

    // The current layout alone is checked, which fills it; a press moves it.
    auto layout = [&](const QString& name) -> QAbstractButton* {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->accessibleName() == name)
                return b;
        return nullptr;
    };
    // Both buttons must be found before the lines below use the pointers.
    ASSERT_TRUE(layout(QStringLiteral("Side by side")) && layout(QStringLiteral("Fast montage")));
    EXPECT_TRUE(layout(QStringLiteral("Side by side"))->isChecked());
    click(layout(QStringLiteral("Fast montage")));
    EXPECT_EQ(model().layout(), PresenterLayout::montage);
    EXPECT_TRUE(layout(QStringLiteral("Fast montage"))->isChecked());
    EXPECT_FALSE(layout(QStringLiteral("Side by side"))->isChecked());

    // The reference goes with the hosted request, and the alert names it.
    model().setTab(EditPanel::ai);
    model().setEngine(EditEngine::hosted);
    // Both choosers ask through the same callback, so the answer is replaced here and the title
    // tells which of them asked.
    choice = temp.file(QStringLiteral("Reference.mp4"));
    click(window->referenceChooser()->chooseButton());
    EXPECT_EQ(chooserTitles.last(), QStringLiteral("Choose reference movie"));
    EXPECT_EQ(model().reference(), choice);
    EXPECT_EQ(engine.hostedCalls, 0);
    // Raises the confirmation from the model, without the review button. The count stays at 0
    // until sendAndSuggest is called.
    model().setConfirmAI(true);
    QMessageBox* box = nullptr;
    for (QMessageBox* b : window->findChildren<QMessageBox*>())
        if (b->isVisible())
            box = b;
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().contains(QStringLiteral("your recording and 6 from your reference, timing")));
    EXPECT_EQ(engine.hostedCalls, 0);
    model().sendAndSuggest();
    EXPECT_EQ(engine.hostedCalls, 1);
    // Compares what the engine received in the request, not only what the model holds.
    EXPECT_EQ(engine.sentReference, choice);
}

TEST(MovieChooserKinds, OnlyQuickTimeAndMpeg4Movies)
{
    // The last suffix decides, in either case: a.MP4 passes and a.mov.png does not. A file named
    // just mov has no suffix, and the audio-only .m4a is refused.
    const std::pair<const char*, bool> table[] = {
        {"/m/a.mov", true}, {"/m/a.MP4", true}, {"/m/a.qt", true},   {"/m/a.mpeg4", true},
        {"/m/a.m4a", false}, {"/m/a.mkv", false}, {"/m/mov", false}, {"/m/a.mov.png", false},
    };
    for (const auto& [path, ok] : table)
        EXPECT_EQ(isQuickTimeOrMpeg4(QString::fromLatin1(path)), ok) << path;
}

TEST_F(WorkshopWindowTest, ThePreviewBoxDrawsTheCardOnlyForWords)
{
    loaded();
    // The card and the words are pages of one stacked widget, so its current page tells which of
    // them is on view.
    auto* box = qobject_cast<QStackedWidget*>(window->cardView()->parentWidget());
    ASSERT_TRUE(box);
    model().setReview(Review::intro);
    // A title of blanks alone counts as no title.
    model().setTitle(QStringLiteral("   "));
    EXPECT_EQ(box->currentWidget(), window->cardWords());
    EXPECT_EQ(window->cardWords()->text(), QStringLiteral("No opening card"));

    // Leading spaces are drawn as typed.
    model().setTitle(QStringLiteral("  My tour"));
    EXPECT_EQ(box->currentWidget(), window->cardView());
    CardArt& art = window->cardView()->art();
    // The key still holds both leading spaces, so a title that differs only in them gets a
    // different key.
    EXPECT_EQ(art.key(), QStringLiteral("tour  My tourfalse"));
    // The frame is not expected at once: the virtual clock is moved first, then the event loop
    // runs until a frame appears.
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return art.frame().has_value(); }));
    EXPECT_EQ(art.frame()->size(), QSize(845, 476));

    // The ending goes by its own words. The outro is still empty, so no card is drawn although a
    // title is set.
    model().setReview(Review::end);
    EXPECT_EQ(window->cardWords()->text(), QStringLiteral("No ending card"));
    EXPECT_EQ(box->currentWidget(), window->cardWords());
}
