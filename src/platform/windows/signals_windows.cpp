#include "platform/api/signals.h"
