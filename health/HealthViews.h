#pragma once

// The pages and footers the main window shows for the Activity and Storage tools.
#include "health/MacActivityFooter.h"
#include "health/MacActivityView.h"
#include "health/MacStorageView.h"
