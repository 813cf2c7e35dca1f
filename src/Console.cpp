#include "Console.h"

namespace {
Platform::Handle cachedStdInput = 0;
}

Platform::Handle StdInputHandle() {
    if (cachedStdInput == 0) cachedStdInput = Platform::GetStdHandle(Platform::STD_INPUT_HANDLE);
    return cachedStdInput;
}

void ResetStdInputHandle() { cachedStdInput = 0; }
