#pragma once

#include <QString>

namespace molvik {

// Where the application's own data folder lies inside the user's data home.
struct MolvikStorage {
    // "Molvik" in base, or the earlier "Trelvack" when only that one holds a
    // library (a "Captures" folder, "library.json" or "Player"). Looks only;
    // creates nothing.
    static QString library(const QString& base);
    // "Molvik/Meetings" in base, or the earlier "Vennaro/Meetings" when only
    // that one exists. Looks only: the store creates the folder later.
    static QString meetings(const QString& base);
};

} // namespace molvik
