#pragma once

#include "platform/Platform.h"

// The process's standard input handle, fetched once and then reused. An
// answer of 0 (no standard input yet) is asked for again at the next use.
Platform::Handle StdInputHandle();

// A process starts with nothing cached; tests start every case so.
void ResetStdInputHandle();
