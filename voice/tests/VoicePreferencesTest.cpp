/*
 * Checks how voice settings are loaded, migrated, kept apart per account and written back to a
 * key-value store. Most tests seed a MemoryDefaults, build a VoicePreferences on it and compare
 * both what the object reports and what the store then holds. Seeding comes first because values
 * are read at construction and when activate switches to another subject, not on each access. With
 * a subject active, style, snippet sharing and vocabulary go to keys ending in that subject, while
 * the device values stay as they were. The last test uses a real file to check its permissions and
 * that it can be read back.
 */
#include "platform/UserDefaults.h"
#include "platform/linux/JsonFileDefaults.h"
#include "testsupport/TempFolder.h"
#include "voice/VoicePreferences.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// A missing key and undecodable bytes both give a default profile, so tests that must tell them
// apart read the raw data instead.
VoiceProfile storedProfile(const UserDefaults& defaults, const QString& key)
{
    const auto bytes = defaults.data(key);
    return bytes ? VoiceProfile::decode(*bytes).value_or(VoiceProfile{}) : VoiceProfile{};
}

// Taking a VoiceProfile lets the tables pass braced lists, with terms first and corrections
// second.
QByteArray encoded(const VoiceProfile& profile)
{
    return profile.encoded();
}

// The subject used for accounts; its keys are a base name, a dot and this value, as in
// "voiceStyle.sub-1".
const QString s = QStringLiteral("sub-1");

} // namespace

TEST(VoicePreferences, FirstStartWithNothingStored)
{
    MemoryDefaults defaults;
    VoicePreferences p(defaults);
    EXPECT_EQ(p.style(), "auto");
    EXPECT_EQ(p.language(), "en-US");
    EXPECT_EQ(p.localeID(), "en-US");
    EXPECT_TRUE(p.cleanup());
    EXPECT_TRUE(p.learnCorrections());
    EXPECT_TRUE(p.useModel());
    EXPECT_FALSE(p.preferWhisper());
    EXPECT_FALSE(p.whisper());
    EXPECT_FALSE(p.readContext());
    EXPECT_FALSE(p.shareSnippets());
    EXPECT_FALSE(p.subject());
    EXPECT_EQ(p.terms(), (QStringList{"Quenvarlin", "Molvik"}));
    EXPECT_TRUE(p.corrections().isEmpty());
    EXPECT_TRUE(p.snippets().isEmpty());
    EXPECT_EQ(storedProfile(defaults, "voiceProfile"), p.profile());
}

TEST(VoicePreferences, MigratesEarlierVocabularies)
{
    struct Case {
        const char* name;
        // Seeds the "vocabulary" key, a comma-separated string; an absent value leaves the key
        // unset.
        std::optional<QString> legacy;
        std::optional<QByteArray> profile;
        QStringList terms;
        PhraseMap corrections;
    };
    // Carried through a migration to show that replacing the terms does not lose the corrections.
    const PhraseMap kept{{"jason", "JSON"}};
    // The first row splits into "Rust" with blanks, an empty piece, "Trelvack" and a blank piece,
    // which leaves Rust and Molvik. Inside a stored profile the replacement is narrower: the terms
    // must be exactly the two defaults in their order, so a list the user has changed is left
    // alone.
    const Case cases[] = {
        {"legacy list trimmed, empty pieces dropped, Trelvack renamed", QStringLiteral("  Rust\t,,Trelvack, \t "), {},
         {"Rust", "Molvik"}, {}},
        {"earlier default pair with Trelvack", {}, encoded({{"Quenvarlin", "Trelvack"}, kept, {}}),
         {"Quenvarlin", "Molvik"}, kept},
        {"earlier default pair with Vennaro", {}, encoded({{"Quenvarlin", "Vennaro"}, {}, {}}),
         {"Quenvarlin", "Molvik"}, {}},
        {"the pair in the other order stays", {}, encoded({{"Trelvack", "Quenvarlin"}, {}, {}}),
         {"Trelvack", "Quenvarlin"}, {}},
        {"the pair with a third term stays", {}, encoded({{"Quenvarlin", "Trelvack", "Go"}, {}, {}}),
         {"Quenvarlin", "Trelvack", "Go"}, {}},
        {"a stored profile wins over the legacy list", QStringLiteral("Rust"), encoded({{"Zig"}, {}, {}}), {"Zig"},
         {}},
        {"an undecodable profile reads as absent", QStringLiteral("Rust"), QByteArray("{\"terms\":[]}"), {"Rust"},
         {}},
    };
    for (const auto& c : cases) {
        MemoryDefaults defaults;
        if (c.legacy)
            defaults.setString("vocabulary", *c.legacy);
        if (c.profile)
            defaults.setData("voiceProfile", *c.profile);
        // Construction performs the migration, so both keys must be seeded by now.
        VoicePreferences p(defaults);
        EXPECT_EQ(p.terms(), c.terms) << c.name;
        EXPECT_EQ(p.corrections(), c.corrections) << c.name;
        // The migrated profile has already been saved, without any setter being called.
        EXPECT_EQ(storedProfile(defaults, "voiceProfile"), p.profile()) << c.name;
        // The old key is neither removed nor rewritten. It does no harm later, since a stored
        // profile takes precedence over it.
        EXPECT_EQ(defaults.string("vocabulary"), c.legacy) << c.name;
    }
}

TEST(VoicePreferences, BooleansReadPlainOrDefaultTrue)
{
    struct Case {
        std::optional<QVariant> stored;
        bool cleanup;  // default true
        bool readContext; // plain
    };
    // Only a real boolean counts. The text "no" and the number 0 are treated like an absent value,
    // so they neither switch cleanup off nor context on.
    const Case cases[] = {
        {{}, true, false},
        {QVariant(false), false, false},
        {QVariant(true), true, true},
        {QVariant(QStringLiteral("no")), true, false},
        {QVariant(qlonglong(0)), true, false},
    };
    for (const auto& c : cases) {
        MemoryDefaults defaults;
        // replaceAll accepts raw variants, which lets a row store a value that is not a boolean.
        if (c.stored)
            defaults.replaceAll({{"voiceCleanup", *c.stored}, {"voiceContext", *c.stored}});
        VoicePreferences p(defaults);
        EXPECT_EQ(p.cleanup(), c.cleanup) << (c.stored ? c.stored->toString().toStdString() : "absent");
        EXPECT_EQ(p.readContext(), c.readContext) << (c.stored ? c.stored->toString().toStdString() : "absent");
    }
}

TEST(VoicePreferences, EmptyLanguageFollowsTheSystem)
{
    MemoryDefaults defaults;
    VoicePreferences p(defaults);
    p.setLanguage(QString());
    // The empty choice is stored as such and differs from an absent key, which gives en-US on a
    // first start.
    EXPECT_EQ(defaults.string("language"), QString());
    // QLocale names use an underscore, as in de_DE, while localeID uses a hyphen.
    EXPECT_EQ(p.localeID(), QLocale::system().name().replace(u'_', u'-'));
    p.setLanguage(QStringLiteral("de-DE"));
    EXPECT_EQ(p.localeID(), "de-DE");
}

TEST(VoicePreferences, AccountValuesStartFromTheDeviceAndAreWrittenOnlyWhenChanged)
{
    MemoryDefaults defaults;
    defaults.setString("voiceStyle", "formal");
    defaults.setBool("voiceWhisper", true);
    VoicePreferences p(defaults);
    // Taken after construction, which may itself write, so that the later comparison covers
    // activate alone.
    const QVariantMap before = defaults.all();

    p.activate(s);
    EXPECT_EQ(p.subject(), s);
    EXPECT_EQ(p.style(), "formal");
    EXPECT_TRUE(p.whisper());
    EXPECT_TRUE(p.cleanup());
    // With neither an own nor a synced vocabulary, the account starts from a default profile.
    EXPECT_TRUE(p.profile() == VoiceProfile{});
    // Inherited values are not copied into account keys, so merely signing in leaves no trace in
    // the store.
    EXPECT_EQ(defaults.all(), before);

    p.setStyle("casual");
    p.setShareSnippets(true);
    p.setTerms({"Kotlin"});
    p.setLearnCorrections(false);
    // The setter writes only the key of the active subject; the device style set at the start must
    // survive it.
    EXPECT_EQ(defaults.string("voiceStyle.sub-1"), "casual");
    EXPECT_EQ(defaults.string("voiceStyle"), "formal");
    EXPECT_EQ(defaults.boolean("voiceShareSnippets.sub-1"), true);
    EXPECT_FALSE(defaults.contains("shareSnippets"));
    EXPECT_EQ(storedProfile(defaults, "voiceAccountProfile.sub-1").terms, QStringList{"Kotlin"});
    EXPECT_EQ(storedProfile(defaults, "voiceProfile").terms, (QStringList{"Quenvarlin", "Molvik"}));
    EXPECT_EQ(defaults.boolean("voiceLearn"), false); // device-wide

    // No subject means the device values apply again, unaffected by the account's edits.
    p.activate(std::nullopt);
    EXPECT_EQ(p.style(), "formal");
    EXPECT_FALSE(p.shareSnippets());
    EXPECT_EQ(p.terms(), (QStringList{"Quenvarlin", "Molvik"}));

    // The account's own values win over the device values once they have been written.
    p.activate(s);
    EXPECT_EQ(p.style(), "casual");
    EXPECT_TRUE(p.shareSnippets());
    EXPECT_EQ(p.terms(), QStringList{"Kotlin"});
}

TEST(VoicePreferences, AccountVocabularyFallsBackToTheLastSyncedOne)
{
    const VoiceProfile synced{{"Synced"}, {}, {}};
    struct Case {
        const char* name;
        std::optional<QByteArray> own;
        std::optional<QByteArray> sync;
        VoiceProfile shown;
    };
    // The order is own, last synced, then default. A blank term or one of 241 characters makes a
    // profile invalid, and the search moves on to the next source.
    const Case cases[] = {
        {"last synced only", {}, encoded(synced), synced},
        {"neither", {}, {}, VoiceProfile{}},
        {"own wins", encoded({{"Own"}, {}, {}}), encoded(synced), VoiceProfile{{"Own"}, {}, {}}},
        {"own invalid falls back", encoded({{"   "}, {}, {}}), encoded(synced), synced},
        {"synced invalid too", {}, encoded({{QString(241, u'x')}, {}, {}}), VoiceProfile{}},
    };
    for (const auto& c : cases) {
        MemoryDefaults defaults;
        if (c.own)
            defaults.setData("voiceAccountProfile.sub-1", *c.own);
        if (c.sync)
            defaults.setData("voiceSync.sub-1", *c.sync);
        VoicePreferences p(defaults);
        p.activate(s);
        EXPECT_EQ(p.profile(), c.shown) << c.name;
        // The fallback is only shown: it is not saved as the account's own profile, and an invalid
        // own value is not overwritten.
        EXPECT_EQ(defaults.data("voiceAccountProfile.sub-1"), c.own) << c.name;
    }
}

TEST(VoicePreferences, TheSameSubjectTwiceReloadsNothing)
{
    MemoryDefaults defaults;
    VoicePreferences p(defaults);
    p.activate(s);
    // A value stored behind the object's back shows only on a real switch.
    defaults.setString("voiceStyle.sub-1", "code");
    int changes = 0;
    // Connected after the first activate, so only signals from the repeated one are counted.
    QObject::connect(&p, &Observable::changed, [&] { ++changes; });
    p.activate(s);
    EXPECT_EQ(changes, 0);
    // Still the value loaded earlier, although the store now says "code".
    EXPECT_EQ(p.style(), "auto");
    // Leaving and returning is a real switch, so the account's keys are read again.
    p.activate(std::nullopt);
    p.activate(s);
    EXPECT_EQ(p.style(), "code");
}

TEST(VoicePreferences, LearningMergesCorrectionsWithinLimits)
{
    MemoryDefaults defaults;
    VoicePreferences p(defaults);
    const QString dictated = QStringLiteral("I store it as jason files");
    const QString edited = QStringLiteral("I store it as JSON files");
    struct Case {
        const char* name;
        QString dictated, edited;
        bool learning;
    };
    // The third row pads the 25-character sentence with 15,976 spaces to reach 16,001 bytes. Its
    // words still differ from the edited text, so only the size stops the learning.
    const Case unchanged[] = {
        {"equal texts", dictated, dictated, true},
        {"empty text", QString(), edited, true},
        {"16001 bytes", dictated + QString(16001 - dictated.size(), u' '), edited, true},
        {"learning off", dictated, edited, false},
    };
    for (const auto& c : unchanged) {
        p.setLearnCorrections(c.learning);
        p.learn(c.dictated, c.edited);
        EXPECT_TRUE(p.corrections().isEmpty()) << c.name;
    }
    // The last row above switched learning off, and learn would do nothing without this.
    p.setLearnCorrections(true);
    p.setCorrections({{"jason", "Jason"}, {"doker", "Docker"}});
    p.learn(dictated, edited);
    // The learned pair replaces the older spelling for "jason", and the unrelated "doker" entry is
    // kept.
    EXPECT_EQ(p.corrections(), (PhraseMap{{"jason", "JSON"}, {"doker", "Docker"}}));
    EXPECT_EQ(storedProfile(defaults, "voiceProfile").corrections, p.corrections());

    // A vocabulary already at its limit learns nothing.
    PhraseMap full;
    // The numbered keys are distinct, so the map ends with exactly kMaxCorrections entries.
    for (int i = 0; i < VoiceProfile::kMaxCorrections; ++i)
        full.insert(QStringLiteral("heard %1").arg(i), QStringLiteral("written"));
    p.setCorrections(full);
    // "doker" is not among the keys, so learning it would take the map one past the limit.
    p.learn(QStringLiteral("ask doker"), QStringLiteral("ask Docker"));
    EXPECT_EQ(p.corrections(), full);
}

TEST(VoicePreferences, LanguagesAddHelperCodesNoLocaleCovers)
{
    const auto code = [](const QString& locale) -> std::optional<QString> {
        // Takes the part before the first hyphen or underscore, so "nb_NO" gives "nb", which is
        // then mapped to the helper's code "no".
        const QString language = locale.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0);
        return language == QLatin1String("nb") ? QStringLiteral("no") : language;
    };
    // The two locales cover "en" and "no", so only "zh" and "de" are added, in the helper's order
    // and after the locales. Without the mapping, Norwegian would be listed twice.
    EXPECT_EQ(VoicePreferences::languages({"en_US", "nb_NO"}, {"en", "zh", "no", "de"}, code),
              (QStringList{"en-US", "nb-NO", "zh", "de"}));
    EXPECT_EQ(VoicePreferences::languages({"en_US"}, {}, code), QStringList{"en-US"});
}

TEST(VoicePreferences, TheVocabularyFileIsPrivateToTheUser)
{
    test::TempFolder temp;
    const QString path = temp.file("config/molvik/defaults.json");
    {
        // The inner scope ends the first store before the file is examined and opened again.
        JsonFileDefaults defaults(path);
        VoicePreferences p(defaults);
        p.setSnippets({{"my address", "1 Private Road"}});
    }
    // Owner read and write only for the file, and owner access only for its folder, since snippets
    // can hold personal text.
    EXPECT_EQ(test::TempFolder::mode(path), 0600u);
    EXPECT_EQ(test::TempFolder::mode(temp.file("config/molvik")), 0700u);
    // A second store on the same path has to get the snippets from disk, not from the first
    // object's memory.
    JsonFileDefaults reread(path);
    EXPECT_EQ(VoicePreferences(reread).snippets(), (PhraseMap{{"my address", "1 Private Road"}}));
}
