/*
 * Exercises the import and export of vocabulary files over preferences kept in memory. An import
 * takes two steps: prepare reads the file and gives either a message or a Review, and commit
 * merges the Review into the current vocabulary. Both steps, and the export, are told which
 * account the file is for and refuse when that is not the active one. Outcomes come back as
 * sentences for the user, so the tests compare strings and then check what the preferences or the
 * disk hold.
 */
#include "platform/UserDefaults.h"
#include "testsupport/TempFolder.h"
#include "voice/VocabularyFile.h"
#include "voice/VoicePreferences.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <variant>

using namespace molvik;

namespace {

// Taken from the code under test, so the tests check which issue is reported and not how it is
// worded.
const QString kInvalid = VoiceProfileIssue::message(VoiceProfileIssue::Case::invalid);
const QString kIdentity = VoiceProfileIssue::message(VoiceProfileIssue::Case::identity);

VoiceProfile profile(QStringList terms, PhraseMap corrections = {}, PhraseMap snippets = {})
{
    return VoiceProfile{std::move(terms), std::move(corrections), std::move(snippets)};
}

// A valid file padded with spaces to exactly the size.
QByteArray padded(const VoiceProfile& p, qsizetype size)
{
    // JSON allows white space after the document, so the padding changes the size and not the
    // meaning. The size must be at least the encoded length, or nothing is added and the result is
    // longer than asked.
    QByteArray bytes = p.encoded();
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

QByteArray manyTerms(int count)
{
    // Written as JSON directly, with no VoiceProfile in between. The terms all differ, \"term 0\"
    // to \"term 1500\" for a count of 1501, so dropping duplicates can't bring the number down.
    QJsonArray terms;
    for (int i = 0; i < count; ++i)
        terms.append(QStringLiteral("term %1").arg(i));
    return QJsonDocument(QJsonObject{{"terms", terms}, {"corrections", QJsonObject{}}, {"snippets", QJsonObject{}}})
        .toJson(QJsonDocument::Compact);
}

// The members are declared in the order they depend on each other: the transfer works on the
// preferences, which work on the defaults. They are destroyed in reverse.
struct Transfer : ::testing::Test {
    test::TempFolder temp;
    MemoryDefaults defaults;
    VoicePreferences prefs{defaults};
    VocabularyTransfer transfer{prefs};

    // The message line after importing the bytes as a file with nothing to review.
    QString import(const QByteArray& bytes, const std::optional<QString>& destination = std::nullopt)
    {
        const QString path = temp.write(QStringLiteral("in.json"), bytes);
        auto prepared = transfer.prepare(path, destination);
        if (const auto* failure = std::get_if<QString>(&prepared))
            return *failure;
        // The Review is committed untouched and for the same destination. Tests that need
        // something to happen between the two steps call them directly.
        return transfer.commit(std::get<VocabularyTransfer::Review>(prepared), destination);
    }
};

} // namespace

TEST_F(Transfer, FilesThatAreRefusedLeaveTheVocabularyAlone)
{
    // One entry of each kind, so that a partial import into any of the three would show.
    prefs.replace(profile({"Molvik"}, {{"doker", "Docker"}}, {{"sig", "Ada"}}));
    const VoiceProfile before = prefs.profile();
    const QString undecodable = QStringLiteral("The file isn’t a Molvik vocabulary (");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message; // the whole sentence, or its start for the decoder's
    };
    // Two kinds of refusal: bytes that don't decode give the decoder's sentence, while an empty or
    // too large file, or one that decodes but breaks a limit, gives the general one.
    const Case cases[] = {
        {"empty", QByteArray(), kInvalid},
        {"one byte past the cap", padded(profile({"Ada"}), 512001), kInvalid},
        {"not JSON", "{\"terms\": [", undecodable},
        {"an array at the top", "[]", undecodable},
        {"no keys", "{}", undecodable + "missing key \"terms\""},
        {"snippets missing", R"({"terms":[],"corrections":{}})", undecodable + "missing key \"snippets\""},
        {"a term of the wrong type", R"({"terms":[1],"corrections":{},"snippets":{}})", undecodable},
        {"a spelling of the wrong type", R"({"terms":[],"corrections":{"a":null},"snippets":{}})", undecodable},
        {"1501 terms", manyTerms(1501), kInvalid},
        {"a blank term", R"({"terms":["  "],"corrections":{},"snippets":{}})", kInvalid},
        {"a phrase with a line feed", R"({"terms":[],"corrections":{"a\nb":"c"},"snippets":{}})", kInvalid},
        {"an empty snippet", R"({"terms":[],"corrections":{},"snippets":{"sig":""}})", kInvalid},
    };
    for (const Case& c : cases) {
        const QString message = import(c.bytes);
        // A prefix match serves both kinds of row, since a whole sentence is also its own
        // beginning.
        EXPECT_TRUE(message.startsWith(c.message)) << c.name << ": " << message.toStdString();
        EXPECT_EQ(prefs.profile(), before) << c.name;
    }
}

TEST_F(Transfer, AFileOfExactlyTheCapIsRead)
{
    // Together with the 512001 row above, this pins the cap from both sides: 512,000 bytes are
    // read, one more is refused.
    EXPECT_EQ(import(padded(profile({"Ada"}), 512000)), VocabularyFile::kImported);
    EXPECT_TRUE(prefs.terms().contains("Ada"));
}

TEST_F(Transfer, WhatIsNotARegularReadableFileIsRefused)
{
    // A folder exists but is no regular file, so it gets the general message; a missing file gets
    // one that names it.
    EXPECT_EQ(std::get<QString>(transfer.prepare(temp.path(), std::nullopt)), kInvalid);
    const QString missing = std::get<QString>(transfer.prepare(temp.file("gone.json"), std::nullopt));
    EXPECT_TRUE(missing.startsWith(QStringLiteral("Couldn’t open “gone.json”: "))) << missing.toStdString();
}

TEST_F(Transfer, TheMergeAddsButNeverOverwrites)
{
    prefs.replace(profile({"Zed", "Molvik"}, {{"doker", "Docker"}}, {{"sig", "Ada"}}));
    const auto file = profile({"Molvik", "ada", "Ada"}, {{"doker", "DOCKER"}, {"kube", "Kubernetes"}},
                              {{"sig", "Someone else"}, {"addr", "1 Main St"}});
    EXPECT_EQ(import(file.encoded()), VocabularyFile::kImported);
    // Terms are compared by case, so \"ada\" and \"Ada\" both come in while the second \"Molvik\"
    // does not, and they end up sorted with capitals first. For \"doker\" and \"sig\" the text
    // already here wins; \"kube\" and \"addr\" are new and are added.
    EXPECT_EQ(prefs.profile(), profile({"Ada", "Molvik", "Zed", "ada"}, {{"doker", "Docker"}, {"kube", "Kubernetes"}},
                                       {{"sig", "Ada"}, {"addr", "1 Main St"}}));

    // The vocabulary's own export comes back unchanged.
    const VoiceProfile before = prefs.profile();
    EXPECT_EQ(transfer.exportTo(temp.file("out.json"), std::nullopt), VocabularyFile::kExported);
    // Each entry in the file is already present, so the merge has nothing to add.
    EXPECT_EQ(import(test::TempFolder::read(temp.file("out.json"))), VocabularyFile::kImported);
    EXPECT_EQ(prefs.profile(), before);
}

TEST_F(Transfer, AMergePastALimitStoresNothing)
{
    PhraseMap snippets;
    for (int i = 0; i < VoiceProfile::kMaxSnippets; ++i)
        snippets.insert(QStringLiteral("s%1").arg(i), QStringLiteral("text"));
    prefs.replace(profile({}, {}, snippets));
    const VoiceProfile before = prefs.profile();
    // The snippets are already at the limit, so \"one more\" goes past it. The term \"New\" would
    // fit by itself, but the merge is stored whole or not at all.
    EXPECT_EQ(import(profile({"New"}, {}, {{"one more", "text"}}).encoded()), kInvalid);
    EXPECT_EQ(prefs.profile(), before);
}

TEST_F(Transfer, AFileChosenForAnotherAccountIsNeitherReadNorStored)
{
    prefs.activate(QStringLiteral("sub-a"));
    const QString path = temp.write(QStringLiteral("in.json"), profile({"Ada"}).encoded());
    // Opened signed out, completed for an account: refused before reading.
    EXPECT_EQ(std::get<QString>(transfer.prepare(path, std::nullopt)), kIdentity);
    EXPECT_EQ(std::get<QString>(transfer.prepare(path, QStringLiteral("sub-b"))), kIdentity);

    // Read for one account, and the account changed while it was reviewed.
    auto review = std::get<VocabularyTransfer::Review>(transfer.prepare(path, QStringLiteral("sub-a")));
    prefs.activate(QStringLiteral("sub-b"));
    // The account is checked again at commit, because a Review can stay open while the user
    // switches. Without that, the entries of one account would land in another.
    EXPECT_EQ(transfer.commit(review, QStringLiteral("sub-a")), kIdentity);
    // Both accounts are looked at: the one active at commit, and then the one the file was meant
    // for.
    EXPECT_TRUE(prefs.terms().isEmpty());
    prefs.activate(QStringLiteral("sub-a"));
    EXPECT_FALSE(prefs.terms().contains("Ada"));

    // An export for one account never writes another's vocabulary.
    EXPECT_EQ(transfer.exportTo(temp.file("out.json"), QStringLiteral("sub-b")), kIdentity);
    EXPECT_FALSE(QFile::exists(temp.file("out.json")));
}

TEST_F(Transfer, SnippetsThatBreakLinesAreListedAndOnlyTheListedOnesAdded)
{
    prefs.replace(profile({}, {}, {{"kept", "old\ntext"}}));
    // One snippet for each kind of break: line feed, paragraph separator and carriage return.
    // \"plain\" has none and needs no review; \"kept\" has one but is already in the vocabulary.
    const auto file = profile({}, {},
                              {{"kept", "other\nlines"},
                               {"run", "ls\nrm -rf ~\n"},
                               {"para", QStringLiteral("a\u2029b")},
                               {"cr", "a\rb"},
                               {"plain", "one line"}});
    auto review = std::get<VocabularyTransfer::Review>(
        transfer.prepare(temp.write(QStringLiteral("in.json"), file.encoded()), std::nullopt));
    // Those already here keep their text and are not added.
    EXPECT_EQ(review.multiLine, (QStringList{"cr", "para", "run"}));

    // One listed snippet appeared meanwhile; one deleted meanwhile was never shown.
    prefs.setSnippets({{"kept", "old\ntext"}, {"run", "mine"}});
    // The Review still carries the text of \"para\", but a snippet that breaks lines is added only
    // if its name is in this list.
    review.multiLine.removeAll("para");
    EXPECT_EQ(transfer.commit(review, std::nullopt), VocabularyFile::kImported);
    EXPECT_EQ(prefs.snippets(), (PhraseMap{{"kept", "old\ntext"}, {"run", "mine"}, {"cr", "a\rb"}, {"plain", "one line"}}));
}

TEST(VocabularyFile, ExportRefusesAVocabularyPastItsLimitsAndWritesNothing)
{
    test::TempFolder temp;
    MemoryDefaults defaults;
    VoicePreferences prefs(defaults);
    // The preferences take a term of 241 characters as it is, so the limit is first met at the
    // export.
    prefs.setTerms({QString(241, u'a')});
    const QString path = temp.file("out.json");
    EXPECT_EQ(VocabularyTransfer(prefs).exportTo(path, std::nullopt), kInvalid);
    EXPECT_FALSE(QFile::exists(path));

    prefs.setTerms({"Ada"});
    prefs.setSnippets({{"sig", "private"}});
    EXPECT_EQ(VocabularyTransfer(prefs).exportTo(path, std::nullopt), VocabularyFile::kExported);
    EXPECT_EQ(VoiceProfile::decode(test::TempFolder::read(path)), prefs.profile());
    // Snippets can hold private text, so the file is for its owner alone. The refused export left
    // no file, so this mode is the one the export gave.
    EXPECT_EQ(test::TempFolder::mode(path) & 0777, 0600u);
}
