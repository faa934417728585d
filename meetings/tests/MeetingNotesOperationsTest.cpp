#include "meetings/tests/SessionFixture.h"
