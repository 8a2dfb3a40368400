#ifndef SKRUB_DRIVER_H
#define SKRUB_DRIVER_H

/// Carries one run from the argument vector to the result code; ends the process.
[[noreturn]] void run_command(int argc, char **argv);

/// Shows how the command is used and ends the process with -1.
[[noreturn]] void print_usage();

/// Shows the usage screen, then the lines for what was added since (the dry
/// run, the version), and ends the process with -1.
[[noreturn]] void print_help();

/// Prints the version and the licence and ends the process with 0.
[[noreturn]] void print_version();

#endif
