#include "app/core/pending_meetings.h"
