#include "platform/api/process.h"
