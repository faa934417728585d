#pragma once

// The pages and footers the main window shows for the Activity and Storage tools.
#include "health/activity/MacActivityFooter.h"
#include "health/activity/MacActivityView.h"
#include "health/storage/MacStorageView.h"
