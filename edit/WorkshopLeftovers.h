#pragma once

#include <QString>

namespace molvik {

// What the workshop leaves behind when the program dies: previews
// ("<UUID>.mp4") in the private temporary folder, and render work folders
// (".edit-<UUID>") there or in the Captures folder. Only names of exactly
// that form go, a preview only as a regular file and a work folder only as
// a real folder; links are removed as links, never followed. Blocking: run
// off the main thread, once at launch before any workshop opens.
struct WorkshopLeftovers {
    int previews = 0;
    int folders = 0;

    static WorkshopLeftovers remove(const QString& privateTemp, const QString& captures);
    // The same on the shared thread pool, nobody waiting.
    static void removeOffMainThread(const QString& privateTemp, const QString& captures);

    // "<UUID>.mp4" and ".edit-<UUID>", the UUID in either case.
    static bool isPreviewName(const QString& name);
    static bool isWorkFolderName(const QString& name);
};

} // namespace molvik
