#include "driver/driver.h"
#include "platform/platform.h"

void print_usage()
{
    DosExit(EXIT_PROCESS, -1);
}
