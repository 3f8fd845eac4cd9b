// The build's version.
#pragma once

// "kelv 0.23", with the git description of the checkout it was built from
// when there was one: "kelv 0.23 (git 1a2b3c4)".
const char* version_text();
