#include "platform/service/CodeIdentityNote.h"

// Gives this test program a code identity of its own, read back by the note reader test.
ORVANTA_CODE_IDENTITY_NOTE("org.orvanta.tests.helper-service", "TESTTEAM01");
