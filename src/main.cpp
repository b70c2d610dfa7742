/*
 * Program entry: everything happens inside run, which never returns.
 */
#include "lib.h"

int main()
{
    run();
}
