#pragma once

#include <QLoggingCategory>

// One category per component under "ai.quenvarlin.molvik". Logging is sparse:
// what the user must know is shown, not logged, and no secret is ever logged.
// A component declares its own with MOLVIK_LOGGING_CATEGORY in its .cpp.
#define MOLVIK_LOGGING_CATEGORY(name, component) Q_LOGGING_CATEGORY(name, "ai.quenvarlin.molvik." component, QtInfoMsg)

namespace molvik {
Q_DECLARE_LOGGING_CATEGORY(lcDefaults)
Q_DECLARE_LOGGING_CATEGORY(lcFiles)
} // namespace molvik
