/*
 * Turns a voice profile into bounded, validated bytes and back, and runs export and import on top
 * of that. An import takes two steps: prepare reads the file and gathers the multi-line snippets
 * it would add, then commit merges it into the profile the preferences hold at that moment. Each
 * step checks the account subject first, since it can change in between. Failures travel as
 * exceptions through the VocabularyFile functions and become sentences, by way of describe, in the
 * public VocabularyTransfer calls.
 */
#include "voice/VocabularyFile.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "voice/VoicePreferences.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace molvik {

namespace {

VoiceProfileIssue invalid()
{
    return VoiceProfileIssue(VoiceProfileIssue::Case::invalid);
}

} // namespace

QByteArray VocabularyFile::encode(const VoiceProfile& profile)
{
    return profile.validated().encoded();
}

VoiceProfile VocabularyFile::decode(const QByteArray& bytes)
{
    // Tested here as well as in read, for callers that pass bytes directly, and before parsing, so
    // oversized input costs no JSON work.
    if (bytes.isEmpty() || bytes.size() > kMaxBytes)
        throw invalid();
    VoiceProfile profile;
    try {
        profile = VoiceProfile::fromJson(json::parseObject(bytes));
    } catch (const json::DecodeError& error) {
        throw VocabularyFileError(
            QStringLiteral("The file isn’t a Molvik vocabulary (%1).").arg(QString::fromStdString(error.what())));
    }
    return profile.validated();
}

VoiceProfile VocabularyFile::read(const QString& path)
{
    const FileRead file = readRegularFile(path, kMaxBytes);
    switch (file.outcome) {
    case FileRead::Outcome::read: break;
    case FileRead::Outcome::notRegular:
    case FileRead::Outcome::tooLarge: throw invalid();
    case FileRead::Outcome::missing:
    case FileRead::Outcome::failed:
        throw VocabularyFileError(QStringLiteral("Couldn’t open “%1”: %2.")
                                      .arg(QFileInfo(path).fileName(), file.error));
    }
    return decode(file.bytes);
}

void VocabularyFile::write(const QString& path, const VoiceProfile& profile)
{
    // Encoded before the file is touched: a profile that fails validation throws here and leaves
    // whatever is at path as it was.
    const QByteArray bytes = encode(profile);
    QString error;
    // Snippets may be private: the file is the user's alone until they share it.
    if (!writeFileAtomically(path, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        throw VocabularyFileError(QStringLiteral("Couldn’t save “%1”: %2.").arg(QFileInfo(path).fileName(), error));
}

VoiceProfile VocabularyFile::merged(const VoiceProfile& current, const VoiceProfile& imported)
{
    VoiceProfile result = current;
    QSet<QString> seen;
    QStringList terms;
    for (const QString& term : current.terms + imported.terms) {
        // Terms compare exactly, so “GitHub” and “Github” both stay. Current terms b, a and
        // imported a, c give b, a, c here and a, b, c after the sort.
        if (!seen.contains(term)) {
            seen.insert(term);
            terms << term;
        }
    }
    std::sort(terms.begin(), terms.end(), codePointLess);
    result.terms = terms;
    for (auto it = imported.corrections.begin(); it != imported.corrections.end(); ++it) {
        // On a shared key the current value wins: if “teh” gives “the” here and “tea” in the file,
        // “the” stays.
        if (!result.corrections.contains(it.key()))
            result.corrections.insert(it.key(), it.value());
    }
    for (auto it = imported.snippets.begin(); it != imported.snippets.end(); ++it) {
        if (!result.snippets.contains(it.key()))
            result.snippets.insert(it.key(), it.value());
    }
    // Two profiles that each keep the limits can exceed them once joined, so the union is
    // validated again.
    return result.validated();
}

bool VocabularyFile::breaksLines(const QString& text)
{
    // These breaks all fit in one UTF-16 unit, so testing unit by unit misses none of them.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
        }
    });
}

QStringList VocabularyFile::multiLineAdditions(const VoiceProfile& current, const VoiceProfile& imported)
{
    QStringList triggers;
    for (auto it = imported.snippets.begin(); it != imported.snippets.end(); ++it) {
        // The same new-key test as in merged. The two must stay alike, or a snippet could be added
        // without being listed.
        if (!current.snippets.contains(it.key()) && breaksLines(it.value()))
            triggers << it.key();
    }
    std::sort(triggers.begin(), triggers.end(), codePointLess);
    return triggers;
}

QString VocabularyFile::describe(const std::exception& error)
{
    // Goes by the dynamic type, so callers have to catch by reference; other exceptions fall
    // through to their what() text.
    if (const auto* issue = dynamic_cast<const VoiceProfileIssue*>(&error))
        return issue->message();
    if (const auto* file = dynamic_cast<const VocabularyFileError*>(&error))
        return file->message();
    return QString::fromStdString(error.what());
}

void VocabularyTransfer::checkDestination(const std::optional<QString>& destination) const
{
    if (m_prefs.subject() != destination)
        throw VoiceProfileIssue(VoiceProfileIssue::Case::identity);
}

QString VocabularyTransfer::exportTo(const QString& path, const std::optional<QString>& destination) const
{
    try {
        // Another account's vocabulary never goes into a file meant for this one's.
        checkDestination(destination);
        VocabularyFile::write(path, m_prefs.profile());
        return VocabularyFile::kExported;
    } catch (const std::exception& error) {
        return VocabularyFile::describe(error);
    }
}

std::variant<VocabularyTransfer::Review, QString>
VocabularyTransfer::prepare(const QString& path, const std::optional<QString>& destination) const
{
    try {
        checkDestination(destination);
        Review review;
        review.imported = VocabularyFile::read(path);
        // Checked now, so a file over the limits is refused before any review.
        (void)VocabularyFile::merged(m_prefs.profile(), review.imported);
        review.multiLine = VocabularyFile::multiLineAdditions(m_prefs.profile(), review.imported);
        return review;
    } catch (const std::exception& error) {
        return VocabularyFile::describe(error);
    }
}

QString VocabularyTransfer::commit(const Review& review, const std::optional<QString>& destination) const
{
    try {
        checkDestination(destination);
        VoiceProfile imported = review.imported;
        // Worked out again because the current profile may have changed since prepare. Say the
        // file's multi-line snippet “addr” also existed here during the review and so was not
        // listed: if a sync has removed it since, it now counts as new and is dropped from this
        // copy.
        for (const QString& trigger : VocabularyFile::multiLineAdditions(m_prefs.profile(), imported)) {
            if (!review.multiLine.contains(trigger))
                imported.snippets.remove(trigger);
        }
        m_prefs.replace(VocabularyFile::merged(m_prefs.profile(), imported));
        return VocabularyFile::kImported;
    } catch (const std::exception& error) {
        return VocabularyFile::describe(error);
    }
}

} // namespace molvik
