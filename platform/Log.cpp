/*
 * Defines the shared logging categories, by default silent below info level.
 */
#include "platform/Log.h"

namespace molvik {
MOLVIK_LOGGING_CATEGORY(lcDefaults, "defaults")
MOLVIK_LOGGING_CATEGORY(lcFiles, "files")
} // namespace molvik
