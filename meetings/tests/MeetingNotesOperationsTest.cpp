/*
 * Runs the operations of a meeting session from start to finish: loading, importing, pasting,
 * renaming, deleting, searching and asking. The fixture supplies the session along with a
 * transcription and a model whose results the tests set. Jobs are started and then driven to their
 * end with finishAll(), loads with settle(), and only then are the results checked. Renaming and
 * deleting take effect within the call. Many checks compare the session's list with onDisk(),
 * since the two must agree after a change.
 */
#include "meetings/tests/SessionFixture.h"
#include "platform/Json.h"

#include <QDir>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::SessionFixture;
using molvik::test::titles;

namespace {

// Builds a note without saving it, despite the name; the caller passes it to the store. Every line
// starts at 0, as in a pasted transcript.
MeetingNote saved(const QDateTime& created, const QString& title, const QStringList& lines = {})
{
    MeetingNote note;
    note.created = created;
    note.title = title;
    for (const QString& line : lines)
        note.transcript.append({0, line});
    return note;
}

} // namespace

struct Notes : SessionFixture {
    // Three notes on disk, newest first: Budget, Roadmap, Hiring.
    void seed()
    {
        // Saved in a different order from the one expected in the list, so newest first has to
        // come from the creation dates and not from the order of saving.
        const MeetingStore& store = session().store();
        store.save(saved(kTen.addDays(-1), QStringLiteral("Roadmap"), {QStringLiteral("The launch slips a week.")}));
        store.save(saved(kTen, QStringLiteral("Budget"), {QStringLiteral("We cut travel costs.")}));
        store.save(saved(kTen.addDays(-2), QStringLiteral("Hiring"), {QStringLiteral("Two engineers join in May.")}));
        auto loading = session().load();
        settle();
    }
};

// --- Loading ---

TEST_F(Notes, LoadListsTheGoodNotesAndSaysSomeCouldNotBeRead)
{
    seed();
    // Named like a note file, an upper-case UUID with .json, so that the load takes it for a note
    // and fails on its content.
    const QString damaged = session().store().directory() + "/" + json::uuidUpper(QUuid::createUuid()) + ".json";
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();

    // The second round shows that a load neither deletes the damaged file nor reports it just
    // once. The message is cleared first, so that the one checked comes from this load.
    for (int round = 0; round < 2; ++round) {
        session().setMessage(std::nullopt);
        auto loading = session().load();
        settle();
        EXPECT_EQ(titles(session().notes()), (QStringList{"Budget", "Roadmap", "Hiring"}));
        EXPECT_EQ(session().message(), MeetingSession::kUnreadable);
        EXPECT_TRUE(QFileInfo::exists(damaged));
    }
    EXPECT_EQ(session().languages(), QStringList{"en_US"}) << "then the languages";
    EXPECT_FALSE(session().activity()) << "not a job";
}

TEST_F(Notes, ALoadThatFailsKeepsTheList)
{
    seed();
    // The folder is gone and a file stands in its place.
    QDir(session().store().directory()).removeRecursively();
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. The store's directory path now leads to something that can't be listed.
    QFile(session().store().directory()).open(QIODevice::WriteOnly);
    auto loading = session().load();
    settle();
    EXPECT_EQ(session().notes().size(), 3);
    EXPECT_TRUE(session().message());
}

// --- Importing ---

TEST_F(Notes, AnImportIsTitledByItsFileUnlessGivenATitle)
{
    struct Case {
        QString file;
        std::optional<QString> title;
        QString expected;
    };
    const QString uuidName = json::uuidUpper(QUuid::createUuid());
    // Only the last extension is dropped, so "week.one.m4a" becomes "week.one". A given title is
    // taken as it is, spaces included. A file name that is a bare UUID says nothing to a reader,
    // so the title falls back to the date and time; the check compares just the beginning of it.
    const Case cases[] = {
        {QStringLiteral("/calls/Design review.mp4"), std::nullopt, QStringLiteral("Design review")},
        {QStringLiteral("/calls/week.one.m4a"), std::nullopt, QStringLiteral("week.one")},
        {QStringLiteral("/calls/x.m4a"), QStringLiteral("  Kept as given "), QStringLiteral("  Kept as given ")},
        {QStringLiteral("/calls/") + uuidName + ".m4a", std::nullopt, QStringLiteral("Meeting · 12/27/2026, 10:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        made.reset();
        MeetingSession& s = session();
        s.open(QUrl::fromLocalFile(c.file), c.title);
        EXPECT_TRUE(onDisk().isEmpty()) << "nothing until the transcription succeeded";
        finishAll();
        ASSERT_EQ(s.notes().size(), 1);
        const MeetingNote& note = s.notes().first();
        EXPECT_TRUE(note.title.startsWith(c.expected)) << note.title.toStdString();
        EXPECT_EQ(note.recordingExtension, std::nullopt) << "an imported file is not copied";
        EXPECT_EQ(note.transcript, transcription->lines);
        EXPECT_FALSE(note.topics.isEmpty());
        EXPECT_EQ(s.selected(), note);
        EXPECT_EQ(transcription->calls.last().file, QUrl::fromLocalFile(c.file));
    }
}

TEST_F(Notes, ARetryKeepsTheNoteAndReplacesItsTranscript)
{
    MeetingNote note = saved(kTen.addDays(-3), QStringLiteral("Old call"), {QStringLiteral("Garbled.")});
    note.recordingExtension = QStringLiteral("mov");
    session().store().save(note);
    const QString file = *session().store().recording(note);
    // An empty file at the store's path stands in for the recording that the retry transcribes.
    QFile(file).open(QIODevice::WriteOnly);
    auto loading = session().load();
    settle();

    // A failed retry leaves it as it was.
    transcription->failure = QStringLiteral("No speech detected. Check the audio and language, then try again.");
    // The third argument makes this a retry of that note instead of a new import. With the
    // transcription set to fail, the note on disk must stay equal in every field, the garbled line
    // included.
    session().open(*session().recording(note), std::nullopt, note);
    finishAll();
    EXPECT_EQ(onDisk().first(), note);

    transcription->failure.reset();
    session().open(*session().recording(note), QStringLiteral("Ignored for a retry"), note);
    finishAll();
    const MeetingNote again = onDisk().first();
    EXPECT_EQ(again.id, note.id);
    EXPECT_EQ(again.created, note.created);
    EXPECT_EQ(again.title, note.title);
    EXPECT_EQ(again.recordingExtension, note.recordingExtension);
    EXPECT_EQ(again.transcript, transcription->lines);
    EXPECT_EQ(session().notes().size(), 1);
}

// --- Pasting ---

TEST_F(Notes, APastedTranscriptIsOneLinePerNonEmptyLine)
{
    struct Case {
        const char* name;
        QString text;
        QStringList lines;
    };
    const Case cases[] = {
        {"empty lines between", "Alpha\n\n\nBeta\n", {"Alpha", "Beta"}},
        {"a line of spaces stays", "Alpha\n   \nBeta", {"Alpha", "   ", "Beta"}},
        {"CR LF is one break", "Alpha\r\nBeta\rGamma", {"Alpha", "Beta", "Gamma"}},
        {"other breaks", QString::fromUtf8("A\u000bB\u000cC\u0085D\u2028E\u2029F"), {"A", "B", "C", "D", "E", "F"}},
        {"inner white space kept", "  Alpha  beta  \n\tGamma", {"Alpha  beta  ", "\tGamma"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made.reset();
        MeetingSession& s = session();
        s.pasted(c.text);
        finishAll();
        ASSERT_TRUE(s.selected());
        QStringList lines;
        for (const MeetingNote::Line& line : s.selected()->transcript) {
            lines.append(line.text);
            // Pasted text carries no times, so every line gets 0.
            EXPECT_EQ(line.start, 0);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(s.selected()->recordingExtension, std::nullopt);
        EXPECT_EQ(onDisk().size(), 1);
    }
}

TEST_F(Notes, APastedTitleIsItsFirst48CharactersAndBlankTextDoesNothing)
{
    MeetingSession& s = session();
    s.pasted(QStringLiteral(" \n\t \r\n "));
    EXPECT_FALSE(s.activity());
    EXPECT_TRUE(s.notes().isEmpty());

    const QString line = QString(100, QLatin1Char('a'));
    s.pasted(line);
    finishAll();
    EXPECT_EQ(s.notes().first().title, line.left(48));
    // The title is cut from the whole text, not from its first line. These 23 characters are below
    // the limit of 48, so the line break ends up in the title.
    s.pasted(QStringLiteral("Short\nSecond line of it"));
    finishAll();
    EXPECT_EQ(s.selected()->title, QStringLiteral("Short\nSecond line of it"));
    EXPECT_EQ(s.query(), QString());
}

TEST_F(Notes, APasteWhoseTopicsFailKeepsTheNote)
{
    useModel = true;
    // Cancels the job while the model is at work on the topics. The note must already have been
    // saved by then, and a cancelled job leaves no message.
    model->during = [this] { session().work()->cancel(); };
    MeetingSession& s = session();
    s.pasted(QStringLiteral("We agreed on the plan."));
    finishAll();
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk().first().transcript.size(), 1);
    EXPECT_TRUE(onDisk().first().topics.isEmpty());
    EXPECT_FALSE(s.message());
}

// --- Renaming and deleting ---

TEST_F(Notes, RenameTrimsAndCutsTheTitleAndSavesAtOnce)
{
    seed();
    MeetingSession& s = session();
    // A copy that keeps the old title through all the cases. By the last one the listed note has
    // another title, so rename() has to find its note without relying on equal content.
    const MeetingNote budget = s.notes().first();
    struct Case {
        QString given;
        QString title;
    };
    const QString long150 = QString(150, QLatin1Char('t'));
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("Budget")},
        {QStringLiteral("  Budget  and   costs \n"), QStringLiteral("Budget  and   costs")},
        {long150, long150.left(120)},
    };
    for (const Case& c : cases) {
        s.rename(budget, c.given);
        EXPECT_EQ(s.notes().first().title, c.title);
        EXPECT_EQ(onDisk().first().title, c.title);
        EXPECT_FALSE(s.message());
    }
    EXPECT_EQ(s.selected()->title, long150.left(120));
    EXPECT_EQ(s.notes().first().id, budget.id) << "the list keeps its place";
}

TEST_F(Notes, DeleteClearsTheSelectionAndAFailedOneKeepsTheNote)
{
    seed();
    MeetingSession& s = session();
    const MeetingNote roadmap = s.notes()[1];
    s.setSelected(roadmap);
    s.setQuery(QStringLiteral("launch"));
    s.setAnswer(MeetingAnswer{});
    s.setPendingDeletion(roadmap);
    s.remove(roadmap);
    EXPECT_EQ(titles(s.notes()), (QStringList{"Budget", "Hiring"}));
    EXPECT_EQ(titles(onDisk()), (QStringList{"Budget", "Hiring"}));
    EXPECT_FALSE(s.selected());
    EXPECT_FALSE(s.answer());
    EXPECT_EQ(s.query(), QString());
    EXPECT_EQ(s.pendingDeletion(), roadmap) << "the window clears it";

    // A note file that cannot go: a folder stands where it is.
    const MeetingNote hiring = s.notes()[1];
    const QString path = s.store().notePath(hiring);
    ASSERT_TRUE(QFile::remove(path));
    // A folder that isn't empty can be removed neither as a file nor as a plain directory, so the
    // deletion is bound to fail. The note then stays in the list and selected, with a message.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    s.setSelected(hiring);
    s.remove(hiring);
    EXPECT_TRUE(s.message());
    EXPECT_EQ(s.notes().size(), 2);
    EXPECT_EQ(s.selected(), hiring);
}

TEST_F(Notes, RenameAndDeleteWorkBesideAJobOnAnotherNote)
{
    seed();
    MeetingSession& s = session();
    s.open(QUrl::fromLocalFile(QStringLiteral("/calls/Import.m4a")));
    ASSERT_TRUE(s.activity());
    s.rename(s.notes()[0], QStringLiteral("Budget 2027"));
    // Renaming keeps the order, so index 2 is still Hiring. Two notes remain, and the import that
    // was running meanwhile brings the count to three.
    s.remove(s.notes()[2]);
    EXPECT_EQ(titles(s.notes()), (QStringList{"Budget 2027", "Roadmap"}));
    EXPECT_FALSE(s.message());
    finishAll();
    EXPECT_EQ(s.notes().size(), 3);
}

// --- Searching and asking ---

TEST_F(Notes, MatchesFilterInListOrder)
{
    seed();
    MeetingSession& s = session();
    for (const QString& blank : {QString(), QStringLiteral("  \n")}) {
        s.setQuery(blank);
        EXPECT_EQ(titles(s.matches()), (QStringList{"Budget", "Roadmap", "Hiring"}));
    }
    s.setQuery(QStringLiteral("  launch "));
    EXPECT_EQ(titles(s.matches()), QStringList{"Roadmap"});
    // This word stands in the note's title and not in its line, while "launch" above is found in a
    // line. The query "e" matches all three and shows that they keep the list's order.
    s.setQuery(QStringLiteral("HIRING"));
    EXPECT_EQ(titles(s.matches()), QStringList{"Hiring"});
    s.setQuery(QStringLiteral("e"));
    EXPECT_EQ(titles(s.matches()), (QStringList{"Budget", "Roadmap", "Hiring"}));
}

TEST_F(Notes, AskAnswersAboutTheSelectedNoteOrAll)
{
    seed();
    useModel = true;
    model->answers = [](int) { return QStringLiteral("Travel costs were cut [1]."); };
    MeetingSession& s = session();

    // A blank question must start no job and send the model nothing.
    s.setQuery(QStringLiteral("  "));
    s.ask();
    EXPECT_FALSE(s.activity());
    EXPECT_TRUE(model->requests.isEmpty());

    s.setQuery(QStringLiteral("What about costs?"));
    s.ask();
    finishAll();
    ASSERT_TRUE(s.answer());
    EXPECT_EQ(s.answer()->text, QStringLiteral("Travel costs were cut [1]."));
    ASSERT_FALSE(s.answer()->sources.isEmpty());
    EXPECT_EQ(s.answer()->sources.first().title, QStringLiteral("Budget"));

    // Only the selected note is asked about.
    s.setSelected(s.notes()[1]);
    s.ask();
    finishAll();
    ASSERT_TRUE(s.answer());
    for (const auto& source : s.answer()->sources)
        EXPECT_EQ(source.title, QStringLiteral("Roadmap"));
}

TEST_F(Notes, AnAnswerToAnEditedQuestionIsDropped)
{
    seed();
    useModel = true;
    // The question changes while the model is still answering the earlier one. That answer no
    // longer fits the query, so it is discarded without a message.
    model->during = [this] { session().setQuery(QStringLiteral("What about costs? And travel")); };
    model->answers = [](int) { return QStringLiteral("Cut."); };
    MeetingSession& s = session();
    s.setQuery(QStringLiteral("What about costs?"));
    s.ask();
    finishAll();
    EXPECT_FALSE(s.answer());
    EXPECT_FALSE(s.message());
}

TEST_F(Notes, FindWithoutTheModelListsPassages)
{
    seed();
    MeetingSession& s = session();
    s.setQuery(QStringLiteral("engineers"));
    s.ask();
    finishAll();
    ASSERT_TRUE(s.answer());
    // No model is switched on in this test, so the answer has no text and consists of the passages
    // found, here the one line that mentions engineers.
    EXPECT_FALSE(s.answer()->text);
    ASSERT_EQ(s.answer()->sources.size(), 1);
    EXPECT_EQ(s.answer()->sources.first().line.text, QStringLiteral("Two engineers join in May."));
}

TEST_F(Notes, RefreshMakesTheTopicsAgain)
{
    seed();
    useModel = true;
    model->digests = [](int) {
        return MeetingDigest{QStringLiteral("Travel budget"), QStringLiteral("Costs go down."), {}};
    };
    MeetingSession& s = session();
    const MeetingNote budget = s.notes().first();
    s.refresh(budget);
    finishAll();
    ASSERT_EQ(onDisk().first().topics.size(), 1);
    EXPECT_EQ(onDisk().first().topics.first().title, QStringLiteral("Travel budget"));
    EXPECT_TRUE(onDisk().first().topics.first().generated);
    EXPECT_EQ(s.selected()->id, budget.id);

    // Cancelled: the topics stay as they were.
    model->during = [this] { session().work()->cancel(); };
    // This digest differs from the first, so if the cancelled refresh saved anything, the title on
    // disk would read "Other".
    model->digests = [](int) { return MeetingDigest{QStringLiteral("Other"), QStringLiteral("Other."), {}}; };
    s.refresh(s.notes().first());
    finishAll();
    EXPECT_EQ(onDisk().first().topics.first().title, QStringLiteral("Travel budget"));
}
