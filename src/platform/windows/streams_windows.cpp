#include "platform/api/streams.h"
