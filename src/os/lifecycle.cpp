#include "os/lifecycle.h"

std::atomic<bool>& quitting_flag()
{
    static std::atomic<bool> quitting { false };
    return quitting;
}
