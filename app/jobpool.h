// The job pool lives in core so that physics and terrain can use it.
#pragma once
#include "core/jobpool.h"
