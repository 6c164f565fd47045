// Moved to tests/support/bmp_builder.h, the test support library; this name
// stays for the Qt window tests until their fixture moves there too.
#pragma once
#include "tests/support/bmp_builder.h"
