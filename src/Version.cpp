/*
 * Returns the version text that was fixed at build time.
 */
#include "Version.h"

#include "kelv_version.h"

const char* version_text() { return KELV_VERSION_TEXT; }
