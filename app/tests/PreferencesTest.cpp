/*
 * Drives the settings page on a real Studio and library from the fixture. page() opens the
 * settings and builds a Preferences, the tests change its controls and then save or cancel, and
 * the studio, library, hot keys and stored defaults show what took effect. Saving runs in order:
 * shortcuts, capture settings, library, then dictation sounds. A step that fails keeps the page
 * open with its message, the steps before it stand and those after it do not run.
 */
#include "app/Dashboard.h"
#include "app/SoftwareUpdates.h"
#include "app/pages/Preferences.h"
#include "app/tests/StudioFixture.h"
#include "library/LocalPlayer.h"
#include "meetings/MeetingOptions.h"
#include "platform/Palette.h"
#include "voice/DictationSoundSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

const QuenvarlinAccount kAda{QStringLiteral("user-1"), QStringLiteral("Ada"), {}};

class PreferencesTest : public test::StudioFixture {
protected:
    // May be called several times in one test, since it reuses the studio if there is one.
    // Settings are closed while the tools change and opened again before the page is built.
    std::unique_ptr<Preferences> page(PageSet tools = {Page::capture, Page::dictate, Page::library})
    {
        Studio& s = studio ? *studio : make();
        s.setSettings(false);
        if (s.tools() != tools) {
            EXPECT_TRUE(s.setTools(tools));
        }
        s.setSettings(true);
        auto p = std::make_unique<Preferences>(s, library);
        // Closes the settings as the owner of the page would. The count runs on over all pages of
        // a test, so a test with several compares it with an earlier value.
        p->dismiss = [this] {
            ++dismissed;
            studio->setSettings(false);
        };
        return p;
    }
    int dismissed = 0;
};

TEST_F(PreferencesTest, OpensOnThePlayerTheLibraryUses)
{
    struct Case {
        const char* name;
        bool online;
        bool local;
        bool automaticPreview;
        bool quick;
    };
    // The second argument of configure() is one flag that the page shows in two ways: as automatic
    // preview for the local site and as quick for another. That is why exactly one of the two is
    // true in each row.
    const Case cases[] = {
        {"local site, quick on", false, true, true, false},
        {"other site, quick on", true, false, false, true},
    };
    for (const Case& c : cases) {
        // The account comes first because online sharing is refused while signed out.
        library.apply(kAda);
        library.configure(!c.online, true);
        ASSERT_EQ(library.site() == LocalPlayer::kSite, !c.online) << c.name;
        auto p = page();
        EXPECT_EQ(p->local(), c.local) << c.name;
        EXPECT_EQ(p->automaticPreview(), c.automaticPreview) << c.name;
        EXPECT_EQ(p->quick(), c.quick) << c.name;
        EXPECT_EQ(p->localChoice()->isChecked(), c.local) << c.name;
        EXPECT_EQ(p->automaticPreviewToggle()->isVisibleTo(p.get()), c.local) << c.name;
        EXPECT_EQ(p->quickToggle()->isChecked(), c.quick) << c.name;
        EXPECT_EQ(p->accountButton()->text(), "Manage…") << c.name;
    }
}

TEST_F(PreferencesTest, AFailingLibraryStepKeepsTheCaptureSettingsAndTheSheet)
{
    auto p = page();
    ASSERT_FALSE(library.account());
    p->sound()->countdownToggle()->setChecked(false);
    p->shortcutsToggle()->setChecked(true);
    // Online sharing while signed out: the library refuses.
    p->onlineChoice()->setEnabled(true);
    p->onlineChoice()->click();
    p->saveButton()->click();

    EXPECT_FALSE(studio->delay()) << "the capture step ran before the failure";
    EXPECT_TRUE(studio->quickKeys());
    EXPECT_TRUE(studio->settings());
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(p->problemLine()->text(), "Sign in and confirm sharing access with Quenvarlin first.");
    // The page itself is never shown here, so isVisible() would be false throughout. isHidden()
    // reads the label's own flag instead.
    EXPECT_FALSE(p->problemLine()->isHidden());
    EXPECT_EQ(p->problemLine()->palette().color(QPalette::WindowText), Color::coral());
    EXPECT_FALSE(defaults.contains(DictationSoundSettings::kEnabledKey)) << "later steps did not run";

    // Signed out, the picker is locked, and click() does nothing on a disabled button. The choice
    // is therefore enabled by hand, as it was for the online one.
    p->localChoice()->setEnabled(true);
    p->localChoice()->click();
    p->saveButton()->click();
    EXPECT_FALSE(studio->settings());
    EXPECT_EQ(dismissed, 1);
    // The toggle was not touched, yet a save that gets through writes its value, so the key now
    // exists.
    EXPECT_EQ(defaults.boolean(DictationSoundSettings::kEnabledKey), true);
}

TEST_F(PreferencesTest, AFailingShortcutStopsSaveAtTheFirstStep)
{
    auto p = page();
    keys->fail = true;
    p->sound()->countdownToggle()->setChecked(false);
    // The toggle has to change, because a save with unchanged shortcuts never reaches the hot keys
    // and could not fail there.
    p->shortcutsToggle()->setChecked(true);
    p->save();
    // The countdown was switched off on the page, but the capture step comes after the shortcuts,
    // so the studio still has its delay.
    EXPECT_TRUE(studio->delay());
    EXPECT_EQ(p->problem(), "Another app holds Ctrl+Shift+7.");
    EXPECT_TRUE(studio->settings());
}

TEST_F(PreferencesTest, SavingUnchangedShortcutsLeavesTheHotKeysAlone)
{
    auto p = page();
    p->save();
    EXPECT_EQ(keys->enables, 0);
    EXPECT_FALSE(studio->settings());
}

TEST_F(PreferencesTest, SigningOutWhileOpenSwitchesToLocalAndLocksThePicker)
{
    library.apply(kAda);
    library.configure(false, true);
    auto p = page();
    ASSERT_FALSE(p->local());
    EXPECT_TRUE(p->localChoice()->isEnabled());
    // The page is already open and has to follow the change itself, giving up both the online
    // choice and the quick setting.
    library.apply(std::nullopt);
    EXPECT_TRUE(p->local());
    EXPECT_FALSE(p->quick());
    EXPECT_TRUE(p->localChoice()->isChecked());
    EXPECT_FALSE(p->localChoice()->isEnabled());
    EXPECT_FALSE(p->onlineChoice()->isEnabled());
    EXPECT_EQ(p->accountButton()->text(), "Sign in…");
}

TEST_F(PreferencesTest, WithoutToolsOfItsOwnSaveOnlyClosesAndThereIsNoPermissionsButton)
{
    auto p = page({Page::activity, Page::storage});
    EXPECT_TRUE(p->sound()->isHidden());
    EXPECT_TRUE(p->shortcutsToggle()->isHidden() || !p->shortcutsToggle()->isVisibleTo(p.get()));
    EXPECT_TRUE(p->permissionsButton()->isHidden());
    EXPECT_TRUE(p->updateRow()->isHidden());
    // Changes a control that is hidden with these tools, to show that saving does not carry it
    // into the studio or the defaults.
    p->sound()->countdownToggle()->setChecked(false);
    p->save();
    EXPECT_TRUE(studio->delay());
    EXPECT_FALSE(defaults.contains(DictationSoundSettings::kEnabledKey));
    EXPECT_EQ(dismissed, 1);
}

TEST_F(PreferencesTest, CallDetectionSitsInTheTitleRowOnlyWithTheNotesTool)
{
    auto without = page();
    EXPECT_FALSE(without->callDetection()->isVisibleTo(without.get()));
    // The first page goes before page() changes the tools on the studio they share.
    without.reset();
    auto with = page({Page::notes});
    EXPECT_TRUE(with->callDetection()->isVisibleTo(with.get()));
}

TEST_F(PreferencesTest, EscapeCancelsAndReturnSaves)
{
    auto p = page();
    p->sound()->countdownToggle()->setChecked(false);
    QTest::keyClick(p.get(), Qt::Key_Escape);
    EXPECT_TRUE(studio->delay());
    EXPECT_EQ(dismissed, 1);

    auto q = page();
    // The slider counts in thousandths, so 700 is stored as 0.7.
    q->sound()->volumeSlider()->setValue(700);
    QTest::keyClick(q.get(), Qt::Key_Return);
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(defaults.real(DictationSoundSettings::kVolumeKey), 0.7);
}

// In its sheet, as the main window shows it: no button takes Return for
// itself, whatever has the focus.
TEST_F(PreferencesTest, InItsSheetReturnSavesAndEscapeCancelsFromAnyFocus)
{
    // focus prepares the page if needed and returns the widget that gets the key. Either key
    // dismisses the sheet, so saves is told apart by whether the volume was stored.
    struct Case {
        const char* name;
        std::function<QWidget*(Preferences&)> focus;
        Qt::Key key;
        bool saves;
    };
    const Case cases[] = {
        {"a Preview just clicked", [](Preferences& p) {
             QPushButton* preview = p.sound()->countdownPreviewButton();
             QTest::mouseClick(preview, Qt::LeftButton);
             return preview;
         }, Qt::Key_Return, true},
        {"Cancel", [](Preferences& p) { return p.cancelButton(); }, Qt::Key_Return, true},
        {"Permissions…", [](Preferences& p) { return p.permissionsButton(); }, Qt::Key_Enter, true},
        {"a toggle", [](Preferences& p) { return p.shortcutsToggle(); }, Qt::Key_Escape, false},
        {"Save", [](Preferences& p) { return p.saveButton(); }, Qt::Key_Escape, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = dismissed;
        // Without this, the volume saved by an earlier row would still be there and an Escape row
        // would look as if it had saved.
        defaults.remove(DictationSoundSettings::kVolumeKey);
        std::unique_ptr<Preferences> p = page();
        // release() empties p when the page is handed to the sheet, so the reference is taken
        // first. It is good only as long as the sheet lives.
        Preferences& prefs = *p;
        Sheet sheet(p.release(), QStringLiteral("Settings"), {0, 0}, nullptr);
        sheet.show();
        sheet.activateWindow();
        // QApplication::focusWidget() is null unless a window is active, so the focus check below
        // depends on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        prefs.sound()->volumeSlider()->setValue(700);
        QWidget* focus = c.focus(prefs);
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        // The key is sent to the focused widget, not to the page, so a button or toggle that kept
        // it for itself would make the row fail.
        QTest::keyClick(focus, c.key);
        EXPECT_EQ(dismissed, before + 1);
        EXPECT_EQ(defaults.real(DictationSoundSettings::kVolumeKey), c.saves ? std::optional(0.7) : std::nullopt);
    }
}

TEST(PreferencesVersion, TheShortVersionThenTheBuildInParentheses)
{
    struct Case {
        QString shortVersion, build, shown;
    };
    // The space stands only between two parts that are both present, and an empty build leaves no
    // empty parentheses.
    const Case cases[] = {
        {"0.1.0", "417", "0.1.0 (417)"},
        {"0.1.0", "", "0.1.0"},
        {"", "417", "(417)"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Preferences::version(c.shortVersion, c.build), c.shown) << c.shortVersion.toStdString() << "|" << c.build.toStdString();
    EXPECT_EQ(Preferences::version(), Preferences::version(SoftwareUpdates::buildVersion(), SoftwareUpdates::buildNumber()));
    EXPECT_FALSE(SoftwareUpdates::buildNumber().isEmpty());
}

// Records what it is asked to do: checks counts the requests, and automatic keeps the last value
// set so that a page can read it back.
struct RememberingUpdater : SoftwareUpdater {
    bool automatic = false;
    int checks = 0;
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
};

TEST_F(PreferencesTest, TheUpdateRowActsAtOnceAndCancelKeepsIt)
{
    // Set by the factory below, which start() calls. It only observes, as the factory gives the
    // object away, and must not be used once updates is gone.
    RememberingUpdater* updater = nullptr;
    SoftwareUpdates updates(QVariantMap{{SoftwareUpdates::feedKey, QStringLiteral("https://updates.example.org/f")},
                                        {SoftwareUpdates::publicKeyKey, QString::fromLatin1(QByteArray(32, 'k').toBase64())}},
                            [&](const QUrl&, const QByteArray&) {
                                auto made = std::make_unique<RememberingUpdater>();
                                updater = made.get();
                                return made;
                            });
    // The page is built before the updates start, so the row has to appear on a page that is
    // already open.
    auto p = page();
    EXPECT_TRUE(p->updateRow()->isHidden());
    updates.start(true);
    ASSERT_TRUE(updater);
    EXPECT_FALSE(p->updateRow()->isHidden());
    EXPECT_FALSE(p->automaticUpdatesToggle()->isChecked());
    p->automaticUpdatesToggle()->setChecked(true);
    EXPECT_TRUE(updater->automatic);
    p->checkNowButton()->click();
    EXPECT_EQ(updater->checks, 1);
    // The toggle went straight to the updater when it was changed, so cancelling has nothing to
    // take back, and a new page reads the same value.
    p->cancel();
    EXPECT_TRUE(updater->automatic);
    EXPECT_TRUE(page()->automaticUpdatesToggle()->isChecked());
}

} // namespace
