#include "driver/driver.h"

int main(int argc, char **argv) { run_command(argc, argv); }
