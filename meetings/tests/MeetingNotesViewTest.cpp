/*
 * Drives a MeetingNotesView through its own widgets and checks what it shows against the session
 * behind it. The fixture holds the session, the center and the fakes as members, while open()
 * builds the view, so a test prepares stored notes, languages or messages first and opens
 * afterwards. From there it clicks, types or changes the session, calls settle() so that queued
 * events reach the widgets, and reads labels, rows and menu entries back by object name. A
 * transcription stays pending on the manual clock, so a test can look at the busy state for as
 * long as it likes and then advance the clock or cancel.
 */
#include "health/activity/ActivityWidgets.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingError.h"
#include "meetings/MeetingMeter.h"
#include "meetings/MeetingOptions.h"
#include "meetings/MeetingViews.h"
#include "meetings/NotesWindow.h"
#include "meetings/tests/ScriptedMeetingModel.h"
#include "meetings/tests/SessionDoubles.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeFileManager.h"
#include "testsupport/ManualClock.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace molvik;
using namespace molvik::test;

namespace {

// Offers two languages; a transcription waits on the clock for a minute,
// or until it is cancelled.
class HeldTranscription final : public MeetingTranscription {
public:
    // Keeps a reference to the clock, which therefore has to outlive this object; the fixture
    // declares its clock first, so it is destroyed last.
    explicit HeldTranscription(Clock& clock) : m_clock(clock) {}
    // Public so that a test can empty it before the view opens and play a machine without speech
    // languages.
    QStringList languages{QStringLiteral("en_US"), QStringLiteral("de_DE")};
    QList<QUrl> files;
    QList<MeetingNote::Line> lines{{2, QStringLiteral("We agreed on the budget.")}};

    // Hands out a copy, so a test that changes the member later does not alter a list already
    // delivered.
    QCoro::Task<QStringList> availableLanguages() override { co_return QStringList(languages); }
    // Notes the file, then suspends on the clock. Advancing the clock by 60 seconds yields the
    // lines; cancelling the token ends the sleep early with false, which becomes MeetingCancelled.
    QCoro::Task<QList<MeetingNote::Line>> transcribe(QUrl file, QString, QStringList, bool, Progress,
                                                     CancelToken token) override
    {
        // Recorded before the wait, so a test can check which file was requested while the job is
        // still held.
        files.append(file);
        const bool passed = co_await m_clock.sleep(std::chrono::seconds(60), token);
        if (!passed)
            throw MeetingCancelled();
        // A copy again: the member stays intact, and a test can compare the finished note's
        // transcript with it.
        co_return QList<MeetingNote::Line>(lines);
    }

private:
    Clock& m_clock;
};

// The member order matters. The session's initializer calls parts(), which reads the
// transcription, and the center takes the session, so each is declared after what it needs. The
// view comes last and is destroyed first, while the center, clipboard, files and model it was
// given still exist.
class NotesView : public ::testing::Test {
protected:
    ManualClock clock;
    MemoryDefaults defaults;
    std::shared_ptr<HeldTranscription> transcription = std::make_shared<HeldTranscription>(clock);
    // parts() runs while the fixture is still being constructed. It may read the transcription
    // because that member is declared above; moved below, it would be read before its
    // construction.
    std::shared_ptr<FolderSession> session = std::make_shared<FolderSession>(clock, defaults, MeetingRecorderFactory{},
                                                                             parts());
    MeetingCenter center{defaults, clock, session};
    FakeClipboard clipboard;
    FakeFileManager files;
    ScriptedMeetingModel model;
    // Read through a lambda on each call, so a test can switch it after the view has been built.
    bool useModel = false;
    // The file choosers: what they answer and what they were asked.
    std::optional<QString> media;
    bool mediaFails = false;
    int mediaAsked = 0;
    // Empty means the user cancelled the save chooser; a value is the path the chooser returns.
    std::optional<QString> target;
    // The file names the view proposed, in order, including those from choosers that were
    // cancelled.
    QStringList suggested;
    std::unique_ptr<MeetingNotesView> view;

    // Takes the quiet parts and replaces just the transcription, keeping a shared pointer to it so
    // that tests can inspect the same object the session uses.
    MeetingSessionParts parts()
    {
        MeetingSessionParts p = quietParts();
        p.transcription = transcription;
        return p;
    }

    // Builds and shows the view, then settles, so that the initial load has reached the widgets
    // when it returns. Notes written with saved() before this call appear without further steps;
    // later ones need session->load().
    MeetingNotesView& open(std::optional<QString> source = std::nullopt,
                           std::optional<QString> sourceTitle = std::nullopt, QDialog* sheet = nullptr)
    {
        MeetingNotesServices services;
        services.clipboard = &clipboard;
        services.files = &files;
        services.clock = &clock;
        services.chooseMedia = [this](QWidget*) -> std::optional<QString> {
            // Counted before the failure check, so a chooser that throws counts as asked too.
            ++mediaAsked;
            if (mediaFails)
                throw std::runtime_error("The folder couldn’t be read.");
            // An empty media stands for a cancelled chooser.
            return media;
        };
        services.chooseTarget = [this](QWidget*, const QString& name) {
            // The proposed name is logged before the answer is given, so even a cancelled save
            // leaves a trace to check.
            suggested.append(name);
            return target;
        };
        services.useModel = [this] { return useModel; };
        services.model = &model;
        view = std::make_unique<MeetingNotesView>(center, std::move(services), source, sourceTitle);
        if (sheet) {
            // The sheet becomes the Qt parent while the fixture's unique_ptr still owns the view.
            // A test passing a sheet has to detach the view before the sheet is destroyed, or both
            // would delete it.
            view->setParent(sheet);
            sheet->show();
        } else {
            view->show();
        }
        settle();
        return *view;
    }

    // One round of events can queue more, such as a coroutine resuming and then a repaint, hence
    // the repeated passes. The manual clock does not move here, so a held transcription stays
    // held.
    void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    // Writes straight to the store, past the session, which learns of the note at its next load.
    // The created value orders the history, larger being newer. An extension marks the note as
    // having a recording but creates no file; a test that needs one writes it itself.
    MeetingNote saved(const char* title, double created, QList<MeetingNote::Line> lines = {},
                      QList<MeetingNote::Topic> topics = {}, std::optional<QString> extension = std::nullopt)
    {
        MeetingNote n;
        n.created = json::fromReferenceSeconds(created);
        n.title = QString::fromUtf8(title);
        n.transcript = std::move(lines);
        n.topics = std::move(topics);
        n.recordingExtension = std::move(extension);
        session->store().save(n);
        // Returned so that the test can compare ids or ask the store for the recording's path.
        return n;
    }

    // Looks a widget up by object name and by class at once, so the right name on another widget
    // type is not found either. A miss is reported with the name. open() must have run, since the
    // search starts at the view.
    template <typename T = QWidget> T* part(const char* name) const
    {
        T* found = view->findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Asks whether the widget would be visible inside the view, so a hidden container hides its
    // children here, whether or not a window is really on screen.
    bool shown(const char* name) const { return part(name)->isVisibleTo(view.get()); }

    // The accessible names of the visible rows, in the order findChildren yields them; the tests
    // compare that with the order of the history.
    QStringList rowTitles() const
    {
        QStringList out;
        for (QAbstractButton* row : part("rows")->findChildren<QAbstractButton*>())
            if (row->isVisibleTo(view.get()))
                out.append(row->accessibleName());
        return out;
    }
    // Finds a row by its exact title. Unlike rowTitles() it does not check visibility, so a row
    // that is filtered out is found as well.
    QAbstractButton* row(const QString& title) const
    {
        for (QAbstractButton* r : part("rows")->findChildren<QAbstractButton*>())
            if (r->accessibleName() == title)
                return r;
        ADD_FAILURE() << "no row " << title.toStdString();
        return nullptr;
    }
    // Collects the visible, non-empty labels below a container, so tests can look for a text
    // without knowing which label carries it.
    QStringList texts(const char* container) const
    {
        QStringList out;
        for (QLabel* l : part(container)->findChildren<QLabel*>())
            if (l->isVisibleTo(view.get()) && !l->text().isEmpty())
                out.append(l->text());
        return out;
    }
    // Emitting aboutToShow gives the view its chance to bring the entries up to date, as opening
    // the menu would, without a popup on screen. A separator shows up as an empty string.
    QStringList menuTitles() const
    {
        emit view->actionsMenu()->aboutToShow();
        QStringList out;
        for (QAction* a : view->actionsMenu()->actions())
            out.append(a->text());
        return out;
    }
    // Refreshes the menu as menuTitles() does, then triggers the first entry whose text matches
    // exactly. Returning at once keeps the loop from going on after an action that may have
    // changed the view.
    void choose(const QString& entry) const
    {
        emit view->actionsMenu()->aboutToShow();
        for (QAction* a : view->actionsMenu()->actions())
            if (a->text() == entry)
                return a->trigger();
        ADD_FAILURE() << "no menu entry " << entry.toStdString();
    }
    // Selecting everything first makes the keys replace the old text instead of adding to it. Real
    // key events also raise the signals of a user's edit, which setText() would not do in full.
    void type(const QString& text) const
    {
        auto* field = part<QLineEdit>("query");
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Waits until the session is no longer busy, then lets the widgets catch up. A transcription
    // must have been released by the clock or by a cancel before this call. A failed assertion
    // leaves this helper but not the test that called it.
    void finishJob()
    {
        ASSERT_TRUE(pumpUntil([this] { return !session->busy(); }));
        settle();
    }
};

// The words are chosen so that filters can tell the lines apart: "budget" occurs in the second and
// "Friday" in the third. The start of 65 seconds is displayed as 1:05.
const QList<MeetingNote::Line> kLines{{0, QStringLiteral("Welcome everyone.")},
                                      {65, QStringLiteral("The budget grows next quarter.")},
                                      {130, QStringLiteral("Ann sends the draft on Friday.")}};

// The summary is made from the title, so a topic called "Budget" can be recognised on screen as
// "About Budget".
MeetingNote::Topic topicAt(double start, const char* title, QStringList actions = {}, bool generated = false)
{
    return {start, QString::fromUtf8(title), QStringLiteral("About ") + QString::fromUtf8(title), actions, generated};
}

} // namespace

// Covers the history list when it is empty, after a load, and after the session itself adds or
// removes a note.
TEST_F(NotesView, TheHistoryFollowsTheSavedNotes)
{
    open();
    EXPECT_EQ(view->size(), QSize(640, 540));
    // The recording bar's button shows its whole title.
    auto* stop = part<QPushButton>("stop");
    EXPECT_GE(stop->width(), stop->sizeHint().width());
    // No notes: the placeholder and no search field.
    EXPECT_TRUE(shown("placeholder"));
    EXPECT_FALSE(shown("search"));
    EXPECT_FALSE(shown("noMatches"));

    // The created values 100, 200 and 150 differ from the order of saving, so the expected order
    // Newer, Imported, Older proves that the list sorts by date.
    saved("Older", 100, kLines, {topicAt(0, "Budget")});
    saved("Newer", 200, kLines);
    saved("Imported", 150);
    // The notes were written behind the session's back, so it has to load again; waitFor runs the
    // event loop until that coroutine ends.
    QCoro::waitFor(session->load());
    settle();
    EXPECT_FALSE(shown("placeholder"));
    EXPECT_TRUE(shown("search"));
    EXPECT_EQ(rowTitles(), (QStringList{"Newer", "Imported", "Older"}));
    // The status line depends on what the note holds: a topic's summary if there is one, otherwise
    // word that the transcript is ready, otherwise that transcription is still to come.
    auto status = [&](const QString& title) {
        return row(title)->findChild<activity::LinesLabel*>(QStringLiteral("status"))->text();
    };
    EXPECT_EQ(status("Newer"), QStringLiteral("Transcript ready"));
    EXPECT_EQ(status("Imported"), QStringLiteral("Awaiting transcription"));
    EXPECT_EQ(status("Older"), QStringLiteral("About Budget"));

    // A note saved by the session shows at once; one removed goes.
    session->pasted(QStringLiteral("Pasted line"));
    finishJob();
    // The new note opens; back in the history it heads the list.
    ASSERT_TRUE(session->selected());
    part<QToolButton>("back")->click();
    settle();
    ASSERT_EQ(rowTitles().size(), 4);
    EXPECT_EQ(rowTitles().first(), QStringLiteral("Pasted line"));
    // The list runs from new to old, so the last note is "Older", created at 100.
    session->remove(session->notes().last());
    settle();
    EXPECT_FALSE(rowTitles().contains(QStringLiteral("Older")));
}

TEST_F(NotesView, ARowOpensItsPageAndBackReturnsToTheHistory)
{
    // The two actions differ only in case and must appear as one. The second topic starts at 3725
    // seconds, that is 1 hour, 2 minutes and 5 seconds, shown as 1:02:05.
    saved("Design review", 100, kLines, {topicAt(0, "Budget", {"Send the draft", "send the draft"}),
                                         topicAt(3725, "Hiring")});
    saved("Standup", 90, kLines);
    open();
    EXPECT_FALSE(shown("back"));
    row(QStringLiteral("Design review"))->click();
    settle();
    ASSERT_TRUE(session->selected());
    EXPECT_EQ(session->selected()->title, QStringLiteral("Design review"));
    EXPECT_TRUE(shown("back"));
    EXPECT_EQ(part("back")->accessibleName(), QStringLiteral("Meeting history"));
    EXPECT_EQ(part<QLabel>("noteTitle")->text(), QStringLiteral("Design review"));
    EXPECT_FALSE(shown("rows"));
    EXPECT_FALSE(shown("recordBlock"));
    // The overview first: the caption, one action for both spellings, the
    // topics with their clocks.
    EXPECT_TRUE(shown("overview"));
    EXPECT_FALSE(shown("lines"));
    const QStringList overview = texts("overview");
    EXPECT_EQ(overview.count(QStringLiteral("Send the draft")), 1);
    EXPECT_TRUE(overview.contains(QStringLiteral("Local highlights and possible actions extracted from the transcript.")));
    EXPECT_TRUE(overview.contains(QStringLiteral("1:02:05   Hiring")));

    // The transcript, then another note: it opens on its overview again.
    part<QWidget>("view")->findChildren<QAbstractButton*>().at(1)->click();
    settle();
    // The second button of the switch is the transcript page; the click replaces the overview with
    // one widget for each of the three lines.
    EXPECT_TRUE(view->showsTranscript());
    EXPECT_TRUE(shown("lines"));
    EXPECT_EQ(part("lines")->findChildren<QWidget*>(QStringLiteral("line")).size(), 3);
    EXPECT_TRUE(texts("lines").contains(QStringLiteral("1:05")));
    // Set just before going back, so that the empty query found afterwards shows that Back clears
    // it.
    session->setQuery(QStringLiteral("budget"));
    part<QToolButton>("back")->click();
    settle();
    EXPECT_FALSE(session->selected());
    EXPECT_EQ(session->query(), QString());
    EXPECT_TRUE(shown("rows"));
    row(QStringLiteral("Standup"))->click();
    settle();
    // The transcript page chosen for the previous note must not carry over to this one.
    EXPECT_FALSE(view->showsTranscript());
    // A note without topics offers to make them.
    EXPECT_TRUE(shown("overview"));
    ASSERT_TRUE(view->findChild<QPushButton*>(QStringLiteral("generate")));
}

// Follows one search field through its two roles: in the history it filters rows and asks for
// sources, on a note's page it filters transcript lines.
TEST_F(NotesView, TypingFiltersAndFindShowsNumberedSources)
{
    saved("Budget call", 100, kLines);
    saved("Standup", 90, {{0, QStringLiteral("Nothing new.")}});
    open();
    auto* ask = part<QPushButton>("ask");
    // useModel is false, so the button offers a plain search; with an empty query there is nothing
    // to find and it is disabled.
    EXPECT_EQ(ask->text(), QStringLiteral("Find"));
    EXPECT_FALSE(ask->isEnabled());
    EXPECT_FALSE(shown("clear"));

    type(QStringLiteral("budget"));
    settle();
    EXPECT_EQ(session->query(), QStringLiteral("budget"));
    EXPECT_EQ(rowTitles(), QStringList{"Budget call"});
    EXPECT_TRUE(shown("clear"));
    ask->click();
    // Finding runs as a session job, so the answer exists only once the session is idle again.
    finishJob();
    ASSERT_TRUE(session->answer());
    ASSERT_FALSE(session->answer()->sources.isEmpty());
    const QStringList answer = texts("answer");
    // Sources are numbered from 1 on screen, so the one at index 0 is labelled "[1] ".
    EXPECT_TRUE(answer.contains(QStringLiteral("[1] ") + session->answer()->sources[0].citation()));
    EXPECT_TRUE(answer.contains(session->answer()->sources[0].line.text)) << answer.join(QLatin1Char('|')).toStdString();
    // This caption belongs to answers written by the model and must be absent from a plain search.
    EXPECT_FALSE(answer.contains(QStringLiteral("On-device answer · Verify against sources")));

    // Any edit drops the answer; nothing matching says so unless answered.
    type(QStringLiteral("payroll"));
    settle();
    EXPECT_FALSE(session->answer());
    EXPECT_TRUE(rowTitles().isEmpty());
    EXPECT_TRUE(shown("noMatches"));
    // Return in the field does the same as pressing the button.
    QTest::keyClick(part<QLineEdit>("query"), Qt::Key_Return);
    finishJob();
    ASSERT_TRUE(session->answer());
    // The answer area now says that nothing was found, so the separate notice gives way to it.
    EXPECT_FALSE(shown("noMatches"));
    EXPECT_TRUE(texts("answer").contains(QStringLiteral("No matching passages. Try a specific name or phrase.")));

    // On the note page the same field filters the transcript.
    part<QToolButton>("clear")->click();
    settle();
    EXPECT_EQ(session->query(), QString());
    EXPECT_FALSE(shown("clear"));
    row(QStringLiteral("Budget call"))->click();
    settle();
    part<QWidget>("view")->findChildren<QAbstractButton*>().at(1)->click();
    // Upper case on purpose: the filter ignores case, so "FRIDAY" keeps the one line with "Friday"
    // out of three.
    type(QStringLiteral("FRIDAY"));
    settle();
    EXPECT_EQ(part("lines")->findChildren<QWidget*>(QStringLiteral("line")).size(), 1);
    type(QStringLiteral("payroll"));
    settle();
    EXPECT_TRUE(texts("lines").contains(noteswindow::kNoExactMatches));
    // Spaces only: every line, and Find stays enabled.
    type(QStringLiteral("   "));
    settle();
    EXPECT_EQ(part("lines")->findChildren<QWidget*>(QStringLiteral("line")).size(), 3);
    EXPECT_TRUE(ask->isEnabled());

    // With the model allowed and ready the button asks.
    useModel = true;
    // Changing useModel sends no signal, so the query is changed as well to make the view update
    // its button.
    session->setQuery(QStringLiteral("x"));
    settle();
    EXPECT_EQ(ask->text(), QStringLiteral("Ask"));
}

TEST_F(NotesView, RenameAndDeleteAskFirst)
{
    const MeetingNote pasted = saved("Pasted notes", 100, kLines);
    open();
    row(QStringLiteral("Pasted notes"))->click();
    settle();
    // This note has no recording, so the menu has no recording entries; the empty string is the
    // separator before the delete entry.
    EXPECT_EQ(menuTitles(), (QStringList{"Rename", "Copy notes and transcript", "Save notes and transcript As…",
                                         "Regenerate notes", "", "Delete meeting"}));
    choose(QStringLiteral("Rename"));
    QDialog* rename = view->renameDialog();
    ASSERT_TRUE(rename);
    auto* name = rename->findChild<QLineEdit*>(QStringLiteral("name"));
    auto* save = rename->findChild<QPushButton*>(QStringLiteral("save"));
    EXPECT_EQ(name->text(), QStringLiteral("Pasted notes"));
    // Spaces and a line break alone count as blank and may not be saved as a title.
    name->setText(QStringLiteral(" \n "));
    EXPECT_FALSE(save->isEnabled());
    // The surrounding spaces are trimmed, so the note ends up as "Budget review".
    name->setText(QStringLiteral("  Budget review "));
    save->click();
    settle();
    EXPECT_FALSE(view->renameDialog());
    EXPECT_EQ(session->selected()->title, QStringLiteral("Budget review"));
    EXPECT_EQ(part<QLabel>("noteTitle")->text(), QStringLiteral("Budget review"));
    // Read afresh from the store, which shows that the new title was written and not just changed
    // in memory.
    EXPECT_EQ(session->store().load().notes.first().title, QStringLiteral("Budget review"));

    // Cancel keeps the note; Delete removes it and goes back.
    choose(QStringLiteral("Delete meeting"));
    settle();
    ASSERT_TRUE(view->deleteDialog());
    // The request to delete is kept in the session; the dialog is its visible side, so both must
    // appear and vanish together.
    EXPECT_EQ(session->pendingDeletion()->id, pasted.id);
    EXPECT_EQ(view->deleteDialog()->informativeText(),
              QStringLiteral("This removes the local notes and transcript. Your original file stays in place."));
    view->deleteDialog()->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_FALSE(session->pendingDeletion());
    EXPECT_FALSE(view->deleteDialog());
    EXPECT_EQ(session->notes().size(), 1);

    // Asked a second time, now to confirm. The note must go from the session and from the store,
    // and the view must return to the empty history.
    choose(QStringLiteral("Delete meeting"));
    settle();
    view->deleteDialog()->findChild<QPushButton*>(QStringLiteral("delete"))->click();
    settle();
    EXPECT_FALSE(session->pendingDeletion());
    EXPECT_TRUE(session->notes().isEmpty());
    EXPECT_TRUE(session->store().load().notes.isEmpty());
    EXPECT_FALSE(session->selected());
    EXPECT_TRUE(shown("placeholder"));
}

TEST_F(NotesView, CopySaveAsAndShowInFolder)
{
    // The extension gives the note a recording path in the store; the file itself is written
    // below, so that the recording entries are offered.
    const MeetingNote note = saved("Weekly sync", 100, kLines, {}, QStringLiteral("m4a"));
    const QString recording = session->store().recording(note).value();
    QFile audio(recording);
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("audio bytes");
    audio.close();
    open();
    row(QStringLiteral("Weekly sync"))->click();
    settle();
    EXPECT_EQ(menuTitles(), (QStringList{"Rename", "Copy notes and transcript", "Save notes and transcript As…",
                                         "Regenerate notes", "Save recording As…", "Show recording in Folder", "",
                                         "Delete meeting"}));
    choose(QStringLiteral("Copy notes and transcript"));
    EXPECT_EQ(clipboard.text(), session->selected()->exportText());

    TempFolder out;
    // Cancelled: nothing is written.
    choose(QStringLiteral("Save notes and transcript As…"));
    // The target is still empty, so this chooser was cancelled, yet the proposed name was logged.
    EXPECT_EQ(suggested, QStringList{"Weekly sync.txt"});
    target = out.file(QStringLiteral("sync.txt"));
    choose(QStringLiteral("Save notes and transcript As…"));
    EXPECT_EQ(TempFolder::read(*target), session->selected()->exportText().toUtf8());
    // The target still names sync.txt, which the previous step created, so saving the recording
    // there must be refused.
    choose(QStringLiteral("Save recording As…"));
    EXPECT_EQ(suggested.last(), QStringLiteral("Weekly sync.m4a"));
    // An existing file is never replaced; the message says so.
    settle();
    ASSERT_TRUE(view->messageBox());
    EXPECT_EQ(view->messageBox()->windowTitle(), QStringLiteral("Meeting notes"));
    EXPECT_EQ(view->messageBox()->text(),
              QStringLiteral("“sync.txt” already exists. Choose another name; nothing was replaced."));
    // Still the exported text and not the audio bytes, so the refusal left the file as it was.
    EXPECT_EQ(TempFolder::read(*target), session->selected()->exportText().toUtf8());
    view->messageBox()->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_FALSE(session->message());
    target = out.file(QStringLiteral("sync.m4a"));
    choose(QStringLiteral("Save recording As…"));
    // Read right after the choice without waiting, so the copy has to be complete when the menu
    // action returns.
    EXPECT_EQ(TempFolder::read(*target), QByteArray("audio bytes"));

    choose(QStringLiteral("Show recording in Folder"));
    ASSERT_EQ(files.shown.size(), 1u);
    EXPECT_EQ(files.shown[0], QList<QUrl>{QUrl::fromLocalFile(recording)});

    // Once the file is gone the menu stops offering it.
    QFile::remove(recording);
    // Reading the titles emits aboutToShow again, and the view looks for the file each time rather
    // than remembering an earlier result.
    EXPECT_FALSE(menuTitles().contains(QStringLiteral("Save recording As…")));
    EXPECT_FALSE(menuTitles().contains(QStringLiteral("Show recording in Folder")));
}

TEST_F(NotesView, ImportGoesThroughTheChooserAndCancelStopsTheJob)
{
    open();
    // The languages came with the load.
    EXPECT_EQ(session->languages(), (QStringList{"en_US", "de_DE"}));
    // Looked up below its block by a second name, since the picker is part of a widget that the
    // history page places.
    auto* picker = part<QWidget>("historyLanguage")->findChild<QComboBox*>(QStringLiteral("language"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->count(), 2);
    auto* import = part<QPushButton>("import");
    EXPECT_TRUE(import->isEnabled());

    // Cancelled: nothing happens. A chooser that fails shows its reason.
    import->click();
    EXPECT_EQ(mediaAsked, 1);
    EXPECT_FALSE(session->busy());
    // The chooser now throws; the view has to turn the exception's text into a message box instead
    // of letting it escape from the click.
    mediaFails = true;
    import->click();
    settle();
    ASSERT_TRUE(view->messageBox());
    EXPECT_EQ(view->messageBox()->text(), QStringLiteral("The folder couldn’t be read."));
    view->messageBox()->done(QMessageBox::Ok);
    settle();
    EXPECT_FALSE(session->message());

    mediaFails = false;
    media = QStringLiteral("/music/Team offsite.m4a");
    import->click();
    settle();
    // The clock has not moved, so the job is now suspended in the transcription and the busy state
    // below holds still for inspection.
    ASSERT_EQ(transcription->files.size(), 1);
    EXPECT_EQ(transcription->files[0], QUrl::fromLocalFile(*media));
    EXPECT_TRUE(shown("activityBar"));
    EXPECT_EQ(part<QLabel>("activity")->text(), MeetingSession::kPreparingSpeech);
    // No progress has been reported yet, so the spinner runs; the first value swaps it for the
    // bar.
    EXPECT_TRUE(shown("spinner"));
    EXPECT_FALSE(shown("progress"));
    EXPECT_TRUE(shown("cancel"));
    // Busy: the history is out of reach and Done cannot close the sheet.
    EXPECT_FALSE(part("scroll")->isEnabled());
    EXPECT_FALSE(part("done")->isEnabled());
    EXPECT_FALSE(view->mayDismiss());
    session->setProgress(0.4);
    settle();
    EXPECT_FALSE(shown("spinner"));
    EXPECT_TRUE(shown("progress"));
    // A progress of 0.4 appears as 400, so the bar counts in thousandths.
    EXPECT_EQ(part<QProgressBar>("progress")->value(), 400);
    // Cancel shows only while the stage may be cancelled.
    session->setCancellable(false);
    settle();
    EXPECT_FALSE(shown("cancel"));
    // Switched back on because the next step needs the button.
    session->setCancellable(true);
    settle();

    // Cancelling wakes the sleep with false, the transcription throws MeetingCancelled, and the
    // job must end quietly, with neither a message nor a note.
    part<QPushButton>("cancel")->click();
    finishJob();
    EXPECT_FALSE(shown("activityBar"));
    EXPECT_FALSE(session->message());
    EXPECT_TRUE(session->notes().isEmpty());
    EXPECT_TRUE(part("scroll")->isEnabled());
    EXPECT_TRUE(view->mayDismiss());
}

TEST_F(NotesView, WithoutLanguagesOnlyPastingIsOffered)
{
    // Emptied before open(), because the languages are fetched during the load that opening
    // starts.
    transcription->languages.clear();
    open(QStringLiteral("/library/clip.mov"));
    EXPECT_TRUE(shown("sourceBlock"));
    EXPECT_FALSE(shown("recordBlock"));
    EXPECT_FALSE(part("transcribeSource")->isEnabled());
    // No title was given with the source, so a general label takes its place.
    EXPECT_EQ(part<QWidget>("sourceBlock")->findChildren<QLabel*>().first()->text(),
              QStringLiteral("Selected recording"));
    EXPECT_EQ(part<QWidget>("historyLanguage")->findChild<QLabel*>(QStringLiteral("languageNote"))->text(),
              noteswindow::languageNote(false));
    // Choosing another source drops the given one, and the recording block returns in place of the
    // source block.
    part<QPushButton>("otherSource")->click();
    settle();
    EXPECT_FALSE(view->source());
    EXPECT_TRUE(shown("recordBlock"));
    EXPECT_FALSE(part("import")->isEnabled());

    // Pasting: blank text keeps Create disabled; Create closes the sheet
    // before the job and empties the draft.
    part<QPushButton>("paste")->click();
    QDialog* sheet = view->pasteSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), QSize(510, 380));
    auto* editor = sheet->findChild<QPlainTextEdit*>(QStringLiteral("draft"));
    auto* create = sheet->findChild<QPushButton*>(QStringLiteral("create"));
    editor->setPlainText(QStringLiteral("  \n\n "));
    EXPECT_FALSE(create->isEnabled());
    // The empty line in the middle is dropped, so three lines of text become two transcript lines,
    // while the title checked below keeps the blank line.
    editor->setPlainText(QStringLiteral("First line\n\nSecond line"));
    create->click();
    settle();
    EXPECT_FALSE(view->pasteSheet());
    EXPECT_TRUE(view->draft().isEmpty());
    // The clock is not advanced here, so creating a note from pasted text does not depend on the
    // held transcription.
    finishJob();
    ASSERT_TRUE(session->selected());
    EXPECT_EQ(session->selected()->transcript.size(), 2);
    EXPECT_EQ(part<QLabel>("noteTitle")->text(), QStringLiteral("First line\n\nSecond line"));
}

TEST_F(NotesView, TheSourceIsTranscribedUnderItsTitle)
{
    open(QStringLiteral("/library/weekly.mov"), QStringLiteral("Weekly sync"));
    EXPECT_EQ(part<QWidget>("sourceBlock")->findChildren<QLabel*>().first()->text(), QStringLiteral("Weekly sync"));
    part<QPushButton>("transcribeSource")->click();
    settle();
    ASSERT_EQ(transcription->files.size(), 1);
    EXPECT_EQ(transcription->files[0], QUrl::fromLocalFile(QStringLiteral("/library/weekly.mov")));
    // Matches the 60 seconds of the held sleep exactly. The settle above let the job reach that
    // sleep first.
    clock.advance(std::chrono::seconds(60));
    finishJob();
    ASSERT_TRUE(session->selected());
    EXPECT_EQ(session->selected()->title, QStringLiteral("Weekly sync"));
    // The source is a file of its own outside the meeting store, and the note does not claim a
    // recording.
    EXPECT_FALSE(session->selected()->recordingExtension);
}

TEST_F(NotesView, ANoteWithoutTranscriptOffersItsRecordingOrSaysItIsMissing)
{
    // The extension says there should be a recording, but no file is written yet, so the page
    // first reports it as missing.
    const MeetingNote note = saved("Cut short", 100, {}, {}, QStringLiteral("mov"));
    open();
    row(QStringLiteral("Cut short"))->click();
    settle();
    EXPECT_FALSE(shown("search"));
    EXPECT_FALSE(shown("view"));
    EXPECT_TRUE(shown("missing"));
    EXPECT_FALSE(shown("transcribeNote"));
    // Without a transcript there is nothing to copy, save or regenerate, and without the file no
    // recording entry either.
    EXPECT_EQ(menuTitles(), (QStringList{"Rename", "", "Delete meeting"}));

    const QString recording = session->store().recording(note).value();
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Left empty, since its presence is what matters: the transcription double does not read it.
    file.close();
    // A file appearing on disk sends no signal to the view, so the refresh is requested by hand.
    view->refresh();
    EXPECT_FALSE(shown("missing"));
    EXPECT_TRUE(shown("transcribeNote"));
    part<QPushButton>("transcribeNote")->click();
    settle();
    ASSERT_EQ(transcription->files.size(), 1);
    EXPECT_EQ(transcription->files[0], QUrl::fromLocalFile(recording));
    clock.advance(std::chrono::seconds(60));
    finishJob();
    // The transcript goes into the existing note rather than creating a second one.
    EXPECT_EQ(session->selected()->id, note.id);
    EXPECT_EQ(session->selected()->transcript, transcription->lines);
}

TEST_F(NotesView, TheHeaderAndTheRecordingBarFollowTheSession)
{
    open();
    EXPECT_EQ(part<QPushButton>("done")->text(), QStringLiteral("Done"));
    EXPECT_FALSE(shown("recordingBar"));
    EXPECT_EQ(part<QPushButton>("record")->text(), QStringLiteral("Record meeting"));
    // The second button of the audio choice includes the apps' sound, and both the record button
    // and the note below it change their wording.
    part<QWidget>("audioSource")->findChildren<QAbstractButton*>().at(1)->click();
    settle();
    EXPECT_TRUE(session->includeApps());
    EXPECT_EQ(part<QPushButton>("record")->text(), QStringLiteral("Record call audio"));
    EXPECT_EQ(part<QLabel>("recordNote")->text(), noteswindow::recordNote(true));

    // A meeting on the clock: the bar counts every half second.
    const QDateTime start = clock.wallNow();
    // A start without a pause time is a running recording, enough to bring up the bar without any
    // recorder.
    session->setClock(MeetingElapsedClock{start, std::nullopt, 0});
    settle();
    EXPECT_TRUE(shown("recordingBar"));
    EXPECT_EQ(part<QLabel>("elapsed")->text(), QStringLiteral("00:00"));
    EXPECT_EQ(part<QPushButton>("pause")->text(), QStringLiteral("Pause"));
    EXPECT_FALSE(part("done")->isEnabled());
    EXPECT_FALSE(part("scroll")->isEnabled());
    // The wall time gives the elapsed value, while advancing the clock fires the tick that redraws
    // it; both are needed. 65 seconds read as 01:05.
    clock.setWallNow(start.addSecs(65));
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(part<QLabel>("elapsed")->text(), QStringLiteral("01:05"));
    session->setLevel(0.5f);
    EXPECT_DOUBLE_EQ(view->findChild<MeetingMeter*>()->level(), 0.5);
    // The second value is now set, which marks the recording as paused and turns the button into
    // Resume.
    session->setClock(MeetingElapsedClock{start, start.addSecs(70), 0});
    settle();
    EXPECT_EQ(part<QPushButton>("pause")->text(), QStringLiteral("Resume"));

    // An empty clock means that no recording exists, so the bar disappears and Done works again.
    session->setClock({});
    settle();
    EXPECT_FALSE(shown("recordingBar"));
    EXPECT_TRUE(part("done")->isEnabled());
}

// Checks the header as a function of the session and the tracking flag alone, without opening a
// view.
TEST_F(NotesView, OnlyAFollowedRecordingLetsTheBusySheetBeHidden)
{
    struct Case {
        bool job, recording, tracking;
        // In the table, the second header value is true when neither a job nor a recording runs,
        // the text is "Hide" whenever tracking is set, and the last value is true when idle or
        // tracking.
        noteswindow::Header header;
    } cases[] = {
        {false, false, false, {false, true, "Done", true}},
        {true, false, false, {false, false, "Done", false}},
        {false, true, false, {false, false, "Done", false}},
        {false, true, true, {false, false, "Hide", true}},
        {false, false, true, {false, true, "Hide", true}},
    };
    for (const Case& c : cases) {
        session->setActivity(c.job ? std::optional(MeetingSession::kSaving) : std::nullopt);
        session->setClock(c.recording ? MeetingElapsedClock{clock.wallNow(), std::nullopt, 0} : MeetingElapsedClock{});
        EXPECT_EQ(noteswindow::header(*session, c.tracking), c.header) << c.job << c.recording << c.tracking;
    }
    // The five cases had no note open; selecting one is what turns the back button on.
    session->setSelected(saved("Open", 10));
    EXPECT_TRUE(noteswindow::header(*session, true).back);
}

TEST_F(NotesView, AMessageWaitingWhenTheSheetOpensStandsOverTheSheet)
{
    QDialog sheet;
    // Set before the view exists, so no change signal can announce it; the view has to look for a
    // waiting message itself.
    session->setMessage(QStringLiteral("No speech detected."));
    open(std::nullopt, std::nullopt, &sheet);
    ASSERT_TRUE(view->messageBox());
    EXPECT_TRUE(view->messageBox()->isVisible());
    ASSERT_TRUE(view->messageBox()->windowHandle());
    // The box must belong to the sheet's window, or it could end up behind it.
    EXPECT_EQ(view->messageBox()->windowHandle()->transientParent(), sheet.windowHandle());
    view->messageBox()->done(QMessageBox::Ok);
    // Detached so that the sheet, destroyed at the end of this test, does not delete the view that
    // the fixture owns.
    view->setParent(nullptr);
}

TEST_F(NotesView, EnterInTheFieldAsksAndPressesNoButtonOfTheSheet)
{
    saved("Budget call", 100, kLines);
    open();
    // As the dashboard presents it: inside a dialog, whose Enter would
    // press its default button.
    QDialog sheet;
    // Moved into the dialog after opening, so the focus and the Enter key are tested under the
    // dialog's own key handling.
    view->setParent(&sheet);
    sheet.show();
    settle();
    part<QLineEdit>("query")->setFocus();
    type(QStringLiteral("budget"));
    QTest::keyClick(part<QLineEdit>("query"), Qt::Key_Return);
    // Had the key gone on to the dialog, it could have pressed the options button or closed the
    // sheet; neither may happen, while the question itself must still run.
    EXPECT_FALSE(view->findChild<MeetingOptionsButton*>()->options());
    EXPECT_TRUE(sheet.isVisible());
    finishJob();
    EXPECT_TRUE(session->answer());
    // The fixture owns the view, so it leaves the local dialog before that is destroyed.
    view->setParent(nullptr);
}
