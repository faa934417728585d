#pragma once

#include "meetings/MeetingModel.h"
#include "meetings/MeetingNote.h"
#include "platform/Cancel.h"

#include <QCoroTask>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Transcripts into topics: bounded sections, each summarised by the
// on-device model when it may and can be asked, else by a local extraction
// (sentence breaks and word counts). Characters are grapheme clusters.
namespace molvik::MeetingAnalysis {

using Line = MeetingNote::Line;
using Topic = MeetingNote::Topic;
// Pieces of transcript lines, each with the start of its line.
using Section = QList<Line>;

constexpr int kSectionLimit = 2700;
constexpr int kDigestTokens = 550;

// The 63 words that are never search terms.
const QSet<QString>& stopWords();

// The search terms of text in order, repeats kept: folded by the locale,
// split at everything that is not a letter, mark or digit, stop words and
// single letters dropped (a single digit stays).
QStringList terms(QStringView text, const QLocale& locale = QLocale());

// The lines cut into pieces of at most limit characters (before a space
// where there is one), gathered into sections that stay within limit and
// end early at a pause of more than 20 s once they hold 450 characters.
QList<Section> sections(const QList<Line>& lines, int limit);

// The local topic of a section: its three commonest terms as title, its two
// best sentences as summary, the sentences that sound like a task as actions.
Topic extract(const Section& section, const QLocale& locale = QLocale());

// What the model is told before each section.
QString digestInstructions();

// Called after each section with the share done.
using Progress = std::function<void(double)>;

// One topic per section of the lines, in order. The model is asked only
// when generate is true and model (which may be null) is available; a
// failed or empty answer leaves that section to the local extraction.
// Throws MeetingCancelled, and nothing else, once cancel is set.
QCoro::Task<QList<Topic>> summarize(QList<Line> lines, bool generate, Progress progress, CancelToken cancel,
                                    MeetingLanguageModel* model);

} // namespace molvik::MeetingAnalysis
