/*
 * Turns the outcome of an insertion into a short English text, naming the application where the
 * wording has room for it.
 */
#include "voice/DictationDestination.h"

namespace molvik {

QString message(InsertionOutcome outcome, const QString& app)
{
    switch (outcome) {
    case InsertionOutcome::inserted: return QStringLiteral("Inserted in ") + app;
    case InsertionOutcome::lineBreaks: return QStringLiteral("Check line breaks before pasting.");
    case InsertionOutcome::lostField: return QStringLiteral("Lost the field in %1.").arg(app);
    case InsertionOutcome::focusChanged: return QStringLiteral("Focus changed.");
    case InsertionOutcome::selectionChanged: return QStringLiteral("Selection changed.");
    case InsertionOutcome::keysHeld: return QStringLiteral("Keys still held.");
    case InsertionOutcome::unverified: return QStringLiteral("Check %1. If empty, use Copy.").arg(app);
    case InsertionOutcome::pasteUnavailable: return QStringLiteral("Paste unavailable.");
    }
    // The switch has no default, so a compiler that checks enum switches can point out an outcome
    // without text; a value outside the enum gives a null string.
    return {};
}

} // namespace molvik
