#pragma once

#include "edit/VideoWorkshop.h"
#include "library/LibraryPage.h"

namespace molvik {

class Clock;
class LanguageModel;
class QuenvarlinID;

// The workshop's engine over the real edit engine: movie facts and scene
// cuts off the main thread, the hosted planner through the shared account,
// renders watched on the clock, on-device suggestions on the model given
// (none: unavailable).
WorkshopEngine realWorkshopEngine(Clock& clock, LanguageModel* model);
// The shared account object as the hosted job reads it; signed out when
// the build has none.
WorkshopAccount realWorkshopAccount();
// The library page's workshop sheets: the editing window over the real
// engine, previews rendered into the private temporary folder.
LibraryPageHost::Workshop workshopWindows(Clock& clock, LanguageModel* model);
// At launch: previews and render work folders a crash left behind go, on a
// worker thread, before any workshop can open.
void removeWorkshopLeftovers(const QString& captures);

} // namespace molvik
