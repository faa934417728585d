#pragma once

// The button style lives with the palette, where every module can use it.
#include "platform/ActionStyle.h"
