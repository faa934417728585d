/*
 * Drives the dictation settings window as a user would, through widgets found by object name, and
 * checks both what it shows and what reaches the preferences. Three fixtures build on each other:
 * the first opens the window on in-memory defaults, the second adds a fake account and a local
 * vocabulary server, the third adds a cloud settings section backed by a store in memory. Each one
 * sets up its base first and takes its own parts down before the base's. Time comes from a manual
 * clock and replies arrive through the event loop, so the tests pump events until a condition
 * holds.
 */
#include "account/QuenvarlinID.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScreenWords.h"
#include "testsupport/TempFolder.h"
#include "voice/LocalWhisper.h"
#include "voice/VocabularyFile.h"
#include "voice/VoicePreferences.h"
#include "voice/VoiceSettingsView.h"
#include "voice/VoiceText.h"
#include "voice/VoiceWorkspace.h"
#include "voice/CloudVoiceSettings.h"
#include "testsupport/LoopbackHttpServer.h"

#include "account/tests/FakeAccountService.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

const QString kInvalid = VoiceProfileIssue::message(VoiceProfileIssue::Case::invalid);
const QString kIdentity = VoiceProfileIssue::message(VoiceProfileIssue::Case::identity);

// Base fixture, built afresh for each test. The preferences and the workspace share one
// MemoryDefaults, which is declared before them because both are constructed from it. The view is
// declared last, as it is built on top of the others.
struct Screen : ::testing::Test {
    test::TempFolder temp;
    MemoryDefaults defaults;
    VoicePreferences prefs{defaults};
    VoiceWorkspace workspace{defaults};
    std::unique_ptr<VoiceSettingsView> view;

    void SetUp() override
    {
        // Qt's own file dialog is made of widgets, which choose() needs in order to find the name
        // field; a native panel would offer no such child.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // The places are static and shared by the whole process. Emptying them hides any helper
        // installed on the machine running the tests, and TearDown puts the defaults back for
        // whatever runs next.
        LocalWhisper::setPlaces({});
        prefs.replace({});
    }
    void TearDown() override
    {
        // The window goes first, so it does not see the places change under it.
        view.reset();
        LocalWhisper::setPlaces(LocalWhisper::defaultPlaces());
    }

    // Without an account the view gets a null pointer, which is how the tests that are not about
    // sync run. The view is really shown, because isVisible() is false for children of a window
    // that was not. Preferences meant to be there from the start must be set before this call.
    VoiceSettingsView& open(QuenvarlinID* account = nullptr)
    {
        view = std::make_unique<VoiceSettingsView>(prefs, account, workspace);
        view->show();
        return *view;
    }
    // A missing widget is recorded as a failure under its name, but the null pointer is still
    // returned and the test goes on. click() therefore checks the pointer again before using it.
    template <typename T> T* find(const QString& name) const
    {
        T* w = view->findChild<T*>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    QPushButton* button(const QString& name) const { return find<QPushButton>(name); }
    void click(const QString& name) const
    {
        // A mouse click on a disabled button does nothing, so without this check the test would
        // fail later at some unrelated expectation. The assertion leaves this helper only; the
        // calling test continues.
        QPushButton* b = button(name);
        ASSERT_TRUE(b && b->isEnabled()) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void type(const QString& name, const QString& text) const
    {
        // Replaces the content instead of adding to it. The text goes in as key events, so the
        // field reacts as it does to typing.
        auto* field = find<QLineEdit>(name);
        field->clear();
        QTest::keyClicks(field, text);
    }
    // The delete button of a row, by its accessible name.
    QToolButton* trash(const QString& name) const
    {
        for (auto* b : view->findChildren<QToolButton*>())
            if (b->accessibleName() == QStringLiteral("Delete ") + name)
                return b;
        // Null when no row has exactly this name. The match is case-sensitive, so Molvik and
        // molvik are different rows.
        return nullptr;
    }
    // Gives what follows the prefix in each matching button's accessible name, in the order
    // findChildren returns the buttons. With "Delete " it yields the names of the rows.
    QStringList rowTexts(const QString& prefix) const
    {
        QStringList out;
        for (auto* b : view->findChildren<QToolButton*>())
            if (b->accessibleName().startsWith(prefix))
                out << b->accessibleName().mid(prefix.size());
        return out;
    }
    // Pending events run first, so that a dialog about to open has done so. Unlike find(), null is
    // an ordinary answer here: tests use it to show that a dialog has gone.
    template <typename T> T* dialog(const QString& name) const
    {
        QCoreApplication::processEvents();
        return view->findChild<T*>(name);
    }
    void choose(const QString& dialogName, const QString& path) const
    {
        auto* panel = dialog<QFileDialog>(dialogName);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        // Typed into the panel's name field, as a person would.
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(path);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs, with its handling of the typed
        // name.
        static_cast<QDialog*>(panel)->accept();
        QCoreApplication::processEvents();
    }
    void answer(const QString& boxName, const QString& buttonText) const
    {
        auto* box = dialog<QMessageBox>(boxName);
        ASSERT_TRUE(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == buttonText) {
                // Stops after the first match: handling the click may close the box, and the loop
                // must not go on to its other buttons.
                b->click();
                QCoreApplication::processEvents();
                return;
            }
        FAIL() << "no button " << buttonText.toStdString();
    }
};

} // namespace

TEST_F(Screen, OpensOnTheVoiceTabAndTabsClearTheMessage)
{
    open();
    EXPECT_EQ(view->windowTitle(), "Dictation settings");
    EXPECT_EQ(view->size(), QSize(550, 500));
    EXPECT_EQ(view->tab(), 0);
    EXPECT_TRUE(view->message().isEmpty());
    EXPECT_FALSE(find<QLabel>("message")->isVisible());

    QTest::mouseClick(button("tab.Snippets"), Qt::LeftButton);
    EXPECT_EQ(view->tab(), 2);
    type("trigger", "sig");
    // One byte over the 16000 allowed for a snippet's text, which is a simple way to bring up a
    // message for the tab switch to clear.
    find<QPlainTextEdit>("expansion")->setPlainText(QString(16001, u'x'));
    click("saveSnippet");
    EXPECT_EQ(view->message(), kInvalid);
    EXPECT_TRUE(find<QLabel>("message")->isVisible());
    QTest::mouseClick(button("tab.Sync"), Qt::LeftButton);
    EXPECT_TRUE(view->message().isEmpty());

    int dismissed = 0;
    // The view reports Done through this callback, so the test can count how often its owner would
    // be told.
    view->dismiss = [&] { ++dismissed; };
    click("done");
    EXPECT_EQ(dismissed, 1);
}

TEST_F(Screen, TheVoiceTabWritesStraightIntoThePreferences)
{
    prefs.setLanguage("de-CH");
    open();
    auto* language = find<QComboBox>("language");
    EXPECT_EQ(language->itemText(0), "System language");
    // No recogniser and no helper here: only the stored choice is listed.
    ASSERT_EQ(language->count(), 2);
    EXPECT_EQ(language->currentData().toString(), "de-CH");
    EXPECT_EQ(language->currentText(), "German (Switzerland)");
    // Emits the signal of a user's pick without moving the current index, so the view has to act
    // on the index it is handed. With the stored choice now empty, German loses its reason to be
    // listed and one entry remains.
    language->activated(0);
    EXPECT_EQ(prefs.language(), "");
    EXPECT_EQ(language->count(), 1);

    // Without the helper and its model the preference is not offered.
    EXPECT_FALSE(find<QCheckBox>("preferWhisper")->isVisibleTo(view.get()));

    auto* style = find<QComboBox>("style");
    EXPECT_EQ(style->itemText(0), "Automatic");
    style->activated(style->findData("code"));
    EXPECT_EQ(prefs.style(), "code");
    // The expectations also show the defaults: one click turns cleanup off and context on, so
    // cleanup starts on and context off.
    find<QCheckBox>("cleanup")->click();
    EXPECT_FALSE(prefs.cleanup());
    find<QCheckBox>("context")->click();
    EXPECT_TRUE(prefs.readContext());
    // The opposite direction: a change made in the preferences while the window is open shows up
    // in its checkbox.
    prefs.setWhisper(true);
    EXPECT_TRUE(find<QCheckBox>("whisper")->isChecked());

    // No on-device model runs here: the switch is shown off and cannot be set.
    ASSERT_TRUE(prefs.useModel());
    EXPECT_FALSE(find<QCheckBox>("model")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>("model")->isChecked());
    EXPECT_EQ(find<QLabel>("modelCaption")->text(), VoiceSettingsView::kNoModelCaption);
}

TEST_F(Screen, TheHoldKeyIsOfferedOnlyByItsOwner)
{
    open();
    auto* holdKey = find<QComboBox>("holdKey");
    EXPECT_FALSE(holdKey->isVisibleTo(view.get()));

    std::vector<HoldKey> chosen;
    // The view learns the current key and a callback from this call, and until then the box stays
    // hidden. The exact comparison at the end also shows that filling the box did not itself
    // report a key.
    view->offerHoldKey(HoldKey::rightAlt, [&](HoldKey key) { chosen.push_back(key); });
    EXPECT_TRUE(holdKey->isVisibleTo(view.get()));
    EXPECT_EQ(holdKey->count(), holdKeys().size());
    EXPECT_EQ(holdKey->currentText(), holdKeyLabel(HoldKey::rightAlt));
    holdKey->activated(holdKey->findData(holdKeyName(HoldKey::menu)));
    EXPECT_EQ(chosen, std::vector<HoldKey>{HoldKey::menu});
}

TEST_F(Screen, TheHelperPreferenceFollowsTheLanguage)
{
    const QString helper = temp.write("molvik-speech", "#!/bin/sh\n");
    // The script is given the executable bit here so that it can pass for an installed helper; its
    // content does nothing.
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LocalWhisper::setPlaces({helper, temp.write("model.bin", "m"), [](const QString& l) { return l == "en-US"; },
                             [] { return QStringList{"en_US"}; }});
    prefs.setLanguage("en-US");
    open();
    auto* prefer = find<QCheckBox>("preferWhisper");
    auto* caption = find<QLabel>("whisperCaption");
    EXPECT_TRUE(prefer->isVisibleTo(view.get()));
    EXPECT_TRUE(prefer->isEnabled());
    EXPECT_EQ(caption->text(), VoiceSettingsView::kLiveCaption);
    prefer->click();
    EXPECT_TRUE(prefs.preferWhisper());
    EXPECT_EQ(caption->text(), VoiceSettingsView::kPackCaption);

    // The recogniser's locale, then the helper's languages it does not cover.
    auto* language = find<QComboBox>("language");
    // Plain en is left out because en-US already covers it, while de comes from the helper. Index
    // 0 is the system language, so a listed language is found above 0 and a missing one gives -1.
    EXPECT_EQ(language->findData("en"), -1);
    EXPECT_GT(language->findData("de"), 0);
    EXPECT_GT(language->findData("en-US"), 0);

    // A language the helper has no code for: shown, disabled, value kept.
    prefs.setLanguage("xx-YY");
    EXPECT_FALSE(prefer->isEnabled());
    EXPECT_TRUE(prefer->isChecked());
    // The caption describes what will really be used, not the box: the preference is still ticked,
    // but it cannot apply to this language.
    EXPECT_EQ(caption->text(), VoiceSettingsView::kLiveCaption);
    EXPECT_EQ(language->currentText(), "xx-YY");
}

TEST_F(Screen, WordsAndSpellings)
{
    // The preferences keep the duplicate as given, while the list shows one row for it. The delete
    // step below depends on this difference.
    prefs.setTerms({"Molvik", "zeta", "Molvik"});
    open();
    view->setTab(1);
    EXPECT_EQ(rowTexts("Delete "), (QStringList{"Molvik", "zeta"}));

    EXPECT_FALSE(button("addTerm")->isEnabled());
    // Split at the commas and trimmed, this gives Ada, an empty piece, Grace, Ada and molvik. The
    // empty piece and the second Ada are dropped; molvik is added, since it differs from Molvik in
    // case. The three new terms follow the old ones, whose duplicate stays, which makes six.
    type("term", " Ada , ,Grace,Ada, molvik");
    click("addTerm");
    EXPECT_EQ(prefs.terms(), (QStringList{"Molvik", "zeta", "Molvik", "Ada", "Grace", "molvik"}));
    EXPECT_TRUE(find<QLineEdit>("term")->text().isEmpty());
    // Only commas: nothing added, the field still cleared.
    type("term", " , ,");
    click("addTerm");
    EXPECT_EQ(prefs.terms().size(), 6);
    EXPECT_TRUE(find<QLineEdit>("term")->text().isEmpty());

    // Deleting a duplicated term removes every copy, without validating.
    QTest::mouseClick(trash("Molvik"), Qt::LeftButton);
    EXPECT_EQ(prefs.terms(), (QStringList{"zeta", "Ada", "Grace", "molvik"}));

    // One byte over the 240 allowed for a phrase. After a refusal the field keeps its text so it
    // can be corrected, whereas a successful add clears it.
    type("term", QString(241, u'a'));
    click("addTerm");
    EXPECT_EQ(view->message(), kInvalid);
    EXPECT_EQ(find<QLineEdit>("term")->text().size(), 241);
    EXPECT_EQ(prefs.terms().size(), 4);

    // The heard phrase is trimmed and put in lower case to make the key, git hub. The spelling is
    // trimmed but keeps its case, as that is the text to be written.
    type("heard", "  Git Hub  ");
    EXPECT_FALSE(button("saveSpelling")->isEnabled());
    type("spelling", " GitHub ");
    click("saveSpelling");
    EXPECT_EQ(prefs.corrections(), (PhraseMap{{"git hub", "GitHub"}}));
    EXPECT_TRUE(view->message().isEmpty());
    // In lower case this is the same key, so the entry is replaced and the map still has one.
    type("heard", "GIT HUB");
    type("spelling", "Github");
    click("saveSpelling");
    EXPECT_EQ(prefs.corrections(), (PhraseMap{{"git hub", "Github"}}));

    // A row fills the fields for editing; a changed phrase adds a second one.
    for (auto* b : view->findChildren<QPushButton*>())
        if (b->text() == "git hub → Github")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>("heard")->text(), "git hub");
    EXPECT_EQ(find<QLineEdit>("spelling")->text(), "Github");
    // The phrase is the key, so saving under a new one leaves the entry that was opened in place.
    type("heard", "get hub");
    click("saveSpelling");
    EXPECT_EQ(prefs.corrections().size(), 2);

    auto* glossary = find<QLabel>("glossary");
    EXPECT_FALSE(glossary->isVisible());
    find<QToolButton>("glossaryToggle")->click();
    EXPECT_TRUE(glossary->isVisible());
    EXPECT_EQ(glossary->text(), VoiceText::glossary().join(", "));
}

TEST_F(Screen, Snippets)
{
    prefs.setSnippets({{"sig", "Ada"}});
    open();
    view->setTab(2);
    auto* expansion = find<QPlainTextEdit>("expansion");
    type("trigger", "My Link ");
    EXPECT_EQ(button("saveSnippet")->text(), "Add snippet");
    EXPECT_FALSE(button("saveSnippet")->isEnabled());
    // Blank text does not count as an expansion, so the button stays off even though the field is
    // no longer empty.
    QTest::keyClicks(expansion, "  ");
    EXPECT_FALSE(button("saveSnippet")->isEnabled());
    // Unlike a spelling, the expansion is stored exactly as typed, with its leading line break and
    // trailing spaces. The trigger still becomes my link.
    expansion->setPlainText("\nline one\nline two  ");
    click("saveSnippet");
    EXPECT_EQ(prefs.snippets(), (PhraseMap{{"sig", "Ada"}, {"my link", "\nline one\nline two  "}}));
    EXPECT_TRUE(find<QLineEdit>("trigger")->text().isEmpty());
    EXPECT_TRUE(expansion->toPlainText().isEmpty());

    // The label compares the trigger in its stored form, so SIG finds the existing sig and the
    // button offers an update.
    type("trigger", "SIG");
    EXPECT_EQ(button("saveSnippet")->text(), "Update snippet");
    expansion->setPlainText("Grace");
    click("saveSnippet");
    EXPECT_EQ(prefs.snippets().value("sig"), "Grace");

    // A refused change keeps both fields.
    type("trigger", "nul");
    expansion->setPlainText(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    click("saveSnippet");
    EXPECT_EQ(view->message(), kInvalid);
    EXPECT_EQ(find<QLineEdit>("trigger")->text(), "nul");

    QTest::mouseClick(trash("sig"), Qt::LeftButton);
    EXPECT_EQ(prefs.snippets().keys(), QStringList{"my link"});
}

TEST_F(Screen, ExportAndImportThroughTheFilePanels)
{
    prefs.replace({{"Ada"}, {{"doker", "Docker"}}, {{"sig", "Ada"}}});
    open();
    view->setTab(3);
    click("export");
    const QString out = temp.file("Shared.json");
    choose("exportVocabulary", out);
    EXPECT_EQ(view->message(), VocabularyFile::kExported);
    // The exported file is the profile's own encoding, so decoding it must give back everything
    // the preferences hold.
    EXPECT_EQ(VoiceProfile::decode(test::TempFolder::read(out)), prefs.profile());

    // A snippet that breaks lines is shown before it is added.
    const QString in = temp.write("in.json", VoiceProfile{{"Grace"}, {{"doker", "DOCKER"}}, {{"run", "ls\nrm x\n"}}}
                                                .encoded());
    click("import");
    choose("importVocabulary", in);
    auto* review = dialog<QMessageBox>("reviewSnippets");
    ASSERT_TRUE(review) << view->message().toStdString();
    EXPECT_TRUE(review->informativeText().contains("“run”"));
    answer("reviewSnippets", "Cancel");
    EXPECT_EQ(view->message(), VoiceSettingsView::kImportCancelled);
    EXPECT_EQ(prefs.terms(), QStringList{"Ada"});

    click("import");
    choose("importVocabulary", in);
    answer("reviewSnippets", "Import");
    EXPECT_EQ(view->message(), VocabularyFile::kImported);
    // The import adds what is absent and leaves existing entries alone: doker keeps Docker
    // although the file says DOCKER, and Grace comes after Ada.
    EXPECT_EQ(prefs.profile(), (VoiceProfile{{"Ada", "Grace"}, {{"doker", "Docker"}}, {{"sig", "Ada"}, {"run", "ls\nrm x\n"}}}));

    // A refusal goes to the message line, never to an alert.
    click("import");
    // Valid JSON but without the three required keys, so it is refused while decoding and no
    // review is opened.
    choose("importVocabulary", temp.write("bad.json", "{}"));
    EXPECT_TRUE(view->message().startsWith("The file isn’t a Molvik vocabulary"));
    EXPECT_FALSE(dialog<QMessageBox>("reviewSnippets"));
}

TEST_F(Screen, ASwitchOfAccountClosesWhatWasOpenForTheOldOne)
{
    open();
    view->setTab(2);
    type("trigger", "sig");
    find<QPlainTextEdit>("expansion")->setPlainText("typed");
    view->setTab(1);
    type("term", "half typed");
    view->setTab(3);
    click("import");
    ASSERT_TRUE(dialog<QFileDialog>("importVocabulary"));
    // Stands for an account change while the import panel is open. A file picked afterwards would
    // land in the other account's vocabulary, so the panel must close. Text typed on the tabs not
    // in view is dropped for the same reason.
    prefs.activate(QStringLiteral("sub-b"));
    EXPECT_FALSE(dialog<QFileDialog>("importVocabulary"));
    EXPECT_TRUE(find<QLineEdit>("term")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("trigger")->text().isEmpty());
    EXPECT_TRUE(find<QPlainTextEdit>("expansion")->toPlainText().isEmpty());

    click("export");
    ASSERT_TRUE(dialog<QFileDialog>("exportVocabulary"));
    prefs.activate(std::nullopt);
    EXPECT_FALSE(dialog<QFileDialog>("exportVocabulary"));
    EXPECT_TRUE(view->message().isEmpty());

    // The review of a file for one account does not outlive it either.
    click("import");
    // The line break in the snippet sends the import to the review, leaving it half done when the
    // account changes.
    choose("importVocabulary", temp.write("in.json", VoiceProfile{{}, {}, {{"run", "a\nb"}}}.encoded()));
    ASSERT_TRUE(dialog<QMessageBox>("reviewSnippets"));
    prefs.activate(QStringLiteral("sub-c"));
    EXPECT_FALSE(dialog<QMessageBox>("reviewSnippets"));
    // Back to the signed-out vocabulary, where the import began, to show that the abandoned
    // snippet was not added there.
    prefs.activate(std::nullopt);
    EXPECT_TRUE(prefs.snippets().isEmpty());
}

TEST_F(Screen, TheTextsUseTheWordsOfThisDesktop)
{
    open();
    QStringList texts;
    // Each tab is opened before collecting, and the texts of all of them gather in one list for a
    // single check at the end.
    for (int t = 0; t < VoiceSettingsView::kTabs.size(); ++t) {
        view->setTab(t);
        test::collectScreenTexts(texts);
    }
    // The built-in terms are vocabulary, shown as written.
    texts.removeAll(find<QLabel>("glossary")->text());
    EXPECT_EQ(test::foreignTexts(texts), "");
}

namespace {

using Response = test::LoopbackHttpServer::Response;

// Adds a signed-in side to the window. The vocabulary server keeps one envelope in stored, which
// tests read to see what was uploaded and edit to imitate a change from elsewhere. Setting hold
// makes it leave requests unanswered.
struct SyncTab : Screen {
    test::ManualClock clock;
    test::FakeSecretStore secrets;
    test::FakeWebAuthentication web;
    test::FakeAccountService service;
    test::LoopbackHttpServer endpoint;
    bool hold = false;
    VocabularyEnvelope stored;

    void SetUp() override
    {
        Screen::SetUp();
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(endpoint.listen());
        endpoint.setHandler([this](const test::LoopbackHttpServer::Request& r) {
            Response held;
            // A held request returns before the PUT branch, so it leaves the stored copy untouched
            // whatever it carries.
            held.hold = hold;
            if (hold)
                return held;
            // An upload replaces the whole profile and raises the revision by one, without
            // comparing the revision it was sent with. Every request that is not held is answered
            // with the resulting envelope.
            if (r.method == "PUT")
                stored = {stored.revision + 1, VocabularyEnvelope::decode(r.body).profile};
            return Response::json(200, stored.encoded());
        });
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, service.service()));
        prefs.follow(id());
        prefs.setVocabularyEndpoint(VocabularyEndpoint{endpoint.url("/vocabulary"), endpoint.url()});
    }
    void TearDown() override
    {
        // The window holds a pointer to the shared account, so it is closed before that account is
        // reset. The reset keeps this fixture's fakes from reaching the next test.
        Screen::TearDown();
        QuenvarlinID::resetSharedForTests();
    }
    static QuenvarlinID& id() { return QuenvarlinID::shared(); }
    void signIn()
    {
        // Skips the web sign-in: an issued token is put in the secret store under the account's
        // own key, and the refresh picks it up from there. The last check proves that the
        // preferences followed to the new subject.
        secrets.put(SessionKey(id().app(), secrets).query(), service.issueToken().toUtf8());
        test::runToEnd(id().refresh());
        ASSERT_EQ(prefs.subject(), QStringLiteral("user-1"));
    }
    // Lists all labels, then all buttons, whatever their place on screen; expected lists must use
    // that order. Hidden widgets are included, so an exact match means the others do not exist,
    // not merely that they are out of sight.
    QStringList sectionTexts() const
    {
        QStringList texts;
        for (auto* label : find<QWidget>("accountSection")->findChildren<QLabel*>())
            texts << label->text();
        for (auto* b : find<QWidget>("accountSection")->findChildren<QPushButton*>())
            texts << b->text();
        return texts;
    }
};

} // namespace

TEST_F(SyncTab, FollowsTheAccount)
{
    open(&id());
    view->setTab(3);
    EXPECT_EQ(sectionTexts(), QStringList{VoiceSettingsView::kSignedOutSync});

    signIn();
    EXPECT_EQ(sectionTexts(),
              (QStringList{"Sync this account’s words, spellings and snippets with Ada. Signed-out vocabulary stays "
                           "separate.",
                           "Copy signed-out vocabulary here…", "Sync now", "Replace with synced vocabulary…"}));
    // With no account name to show, the sentence falls back to the name of the service.
    EXPECT_EQ(VoiceSettingsView::accountSentence(std::nullopt),
              "Sync this account’s words, spellings and snippets with Quenvarlin. Signed-out vocabulary stays "
              "separate.");

    // A copy confirmed after the account went away is refused.
    click("copyDevice");
    ASSERT_TRUE(dialog<QMessageBox>("copyConfirmation"));
    // Signing out while the question is open takes the box away, so there is nothing left to
    // confirm.
    test::runToEnd(id().signOut());
    EXPECT_FALSE(dialog<QMessageBox>("copyConfirmation"));
    EXPECT_EQ(sectionTexts(), QStringList{VoiceSettingsView::kSignedOutSync});
}

TEST_F(SyncTab, CopiesTheSignedOutVocabularyWithoutOverwriting)
{
    // Written before signing in, so it goes to the signed-out vocabulary; the replace after
    // signIn() fills the account's. Swapping these steps would leave nothing to copy.
    prefs.replace({{"Device"}, {{"doker", "Docker"}, {"kube", "Kubernetes"}}, {}});
    signIn();
    prefs.replace({{"Account"}, {{"doker", "DOCKER"}}, {}});
    open(&id());
    view->setTab(3);
    click("copyDevice");
    answer("copyConfirmation", "Cancel");
    EXPECT_EQ(prefs.terms(), QStringList{"Account"});
    click("copyDevice");
    answer("copyConfirmation", VoiceSettingsView::kCopyAction);
    EXPECT_EQ(view->message(), VoiceSettingsView::kCopied);
    // The account's own entry wins for doker, while Device and kube are added because the account
    // lacked them.
    EXPECT_EQ(prefs.profile(), (VoiceProfile{{"Account", "Device"}, {{"doker", "DOCKER"}, {"kube", "Kubernetes"}}, {}}));
    // Copying is purely local: neither it nor the edits before it contacted the server.
    EXPECT_EQ(endpoint.requests().size(), 0);
}

TEST_F(SyncTab, ASyncHoldsTheSheetOpenAndEndsInTheMessageLine)
{
    signIn();
    prefs.replace({{"Ada"}, {}, {}});
    open(&id());
    view->setTab(3);
    int dismissed = 0;
    view->dismiss = [&] { ++dismissed; };

    hold = true;
    click("syncNow");
    // Waits until the request has reached the server, so that the checks below see a sync that is
    // truly under way.
    ASSERT_TRUE(test::pumpUntil([&] { return !endpoint.requests().isEmpty(); }));
    EXPECT_FALSE(button("done")->isEnabled());
    EXPECT_FALSE(find<QWidget>("accountSection")->isEnabled());
    EXPECT_TRUE(sectionTexts().contains("Syncing…"));
    EXPECT_TRUE(button("export")->isEnabled());
    // Twenty seconds, as written: still waiting a millisecond before.
    clock.advance(std::chrono::seconds(20) - std::chrono::milliseconds(1));
    // Gives a timer that is already due the chance to fire. Without this, a timeout set too short
    // could go unnoticed here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(prefs.syncing());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::pumpUntil([&] { return !prefs.syncing(); }));
    EXPECT_EQ(view->message(), "The request timed out.");
    EXPECT_TRUE(button("done")->isEnabled());

    // The timed-out attempt left no trace on the server, so this one starts from the same state
    // and must succeed after the failure.
    hold = false;
    click("syncNow");
    ASSERT_TRUE(test::pumpUntil([&] { return view->message() == VoiceSettingsView::kSynced; }));
    EXPECT_EQ(stored.profile.terms, QStringList{"Ada"});

    // Replacing asks first; cancelling changes nothing, confirming downloads.
    stored.profile.terms = QStringList{"Grace"};
    click("replaceSynced");
    answer("replaceConfirmation", "Cancel");
    EXPECT_EQ(prefs.terms(), QStringList{"Ada"});
    click("replaceSynced");
    answer("replaceConfirmation", VoiceSettingsView::kReplaceAction);
    // The synced copy takes the place of the local one with no merge: Ada is gone, where a sync
    // could have kept both.
    ASSERT_TRUE(test::pumpUntil([&] { return prefs.terms() == QStringList{"Grace"}; }));
    click("done");
    EXPECT_EQ(dismissed, 1);
}

namespace {

using Snapshot = QuenvarlinSettings::Snapshot;

// The account's settings store in memory.
struct MemoryStore final : CloudSettingsStore {
    Snapshot held;
    // Answers with a copy of the snapshot, so a later save does not alter one already handed out.
    QCoro::Task<Snapshot> read(CancelToken) override
    {
        Snapshot answer = held;
        co_return answer;
    }
    // Accepts each save and raises the revision by one, ignoring the revision passed in, so this
    // store does not report a conflict. The revision thus counts the saves, which the delete test
    // relies on.
    QCoro::Task<Snapshot> save(std::optional<QByteArray> payload, qint64, CancelToken) override
    {
        held = {held.revision + 1, payload};
        Snapshot answer = held;
        co_return answer;
    }
};

// Adds the cloud settings section and its view. They are made in show(), not in SetUp, so a test
// chooses when they appear. The store is shared with the section, which lets a test look at what
// was saved.
struct CloudSection : SyncTab {
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::unique_ptr<CloudSettingsSection> section;
    std::unique_ptr<CloudSettingsView> shown;

    void TearDown() override
    {
        // Taken down in reverse: the view refers to the section, and the section to the account
        // that the base resets.
        shown.reset();
        section.reset();
        SyncTab::TearDown();
    }
    void show()
    {
        section = std::make_unique<CloudSettingsSection>(id(), prefs, defaults);
        // The maker hands out the same store on each call, so a saved copy is still there for the
        // next operation.
        section->setStoreMaker([this] { return std::static_pointer_cast<CloudSettingsStore>(store); });
        shown = std::make_unique<CloudSettingsView>(*section);
        shown->show();
    }
    QStringList texts() const
    {
        QStringList out;
        for (auto* w : shown->findChildren<QWidget*>()) {
            if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
                out << l->text();
            if (auto* b = qobject_cast<QPushButton*>(w))
                out << b->text();
        }
        return out;
    }
    void press(const QString& text)
    {
        // Searching inside the controls keeps this apart from the confirmation box, where a button
        // carries the same text. The wait afterwards lets the operation finish, so callers can
        // check the result at once.
        for (auto* b : shown->findChild<QWidget*>("cloudControls")->findChildren<QPushButton*>())
            if (b->text() == text) {
                b->click();
                ASSERT_TRUE(test::pumpUntil([&] { return !section->running(); }));
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }
    void answerBox(const QString& text)
    {
        QCoreApplication::processEvents();
        QMessageBox* box = nullptr;
        // An earlier box that was answered may still exist as a hidden child, so the visible one
        // is picked.
        for (auto* open : shown->findChildren<QMessageBox*>("deleteCloudCopy"))
            if (open->isVisible())
                box = open;
        ASSERT_TRUE(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text)
                b->click();
        ASSERT_TRUE(test::pumpUntil([&] { return !section->running(); }));
    }
};

} // namespace

TEST_F(CloudSection, ComparesOnlyWhenAskedAndOffersWhatTheCopiesAllow)
{
    show();
    EXPECT_EQ(shown->shownText(), CloudSettingsSection::kSignedOut);
    signIn();
    EXPECT_EQ(shown->shownText(), CloudSettingsSection::kCaption);
    EXPECT_EQ(texts(), (QStringList{CloudSettingsSection::kHeader, CloudSettingsSection::kCaption,
                                    CloudSettingsSection::kCompare}));

    // The store is still empty, so the comparison finds settings on this device alone and offers
    // to save them.
    press(CloudSettingsSection::kCompare);
    EXPECT_TRUE(texts().contains(CloudSettingsSection::kThisDevice));
    EXPECT_TRUE(texts().contains(CloudSettingsSection::kSave));
    press(CloudSettingsSection::kSave);
    EXPECT_TRUE(texts().contains(CloudSettingsSection::kMatch));
    EXPECT_FALSE(texts().contains(CloudSettingsSection::kDownload));

    // Deleting asks first; cancelling keeps the copy.
    press(CloudSettingsSection::kDelete);
    answerBox("Cancel");
    // One save has happened so far, so revision 1 means that cancelling wrote nothing.
    EXPECT_EQ(store->held.revision, 1);
    EXPECT_FALSE(section->confirmingRemoval());
    press(CloudSettingsSection::kDelete);
    answerBox(CloudSettingsSection::kDelete);
    EXPECT_TRUE(texts().contains(CloudSettingsSection::kDeleted));
    EXPECT_TRUE(texts().contains(CloudSettingsSection::kRecreate));

    test::runToEnd(id().signOut());
    EXPECT_EQ(shown->shownText(), CloudSettingsSection::kSignedOut);
}
