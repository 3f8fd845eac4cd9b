#include "platform/api/files.h"
