// Moved to tests/support/fake_services.h, the test support library; this name
// stays for the Qt window tests until their fixture moves there too.
#pragma once
#include "tests/support/fake_services.h"
