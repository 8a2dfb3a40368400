// Runs of skrub.exe from a Windows test program: its output through a pipe,
// its exit code as Windows reports it (all 32 bits). The line words:
// lines.h.
#ifndef SKRUB_TESTS_WIN32_RUN_H
#define SKRUB_TESTS_WIN32_RUN_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/lines.h"
#include "../tree.h"

namespace w32test {

struct Outcome {
    DWORD exit_code = 0;
    bool started = false;
    DWORD start_error = 0;  // CreateProcessW's, when it failed
    std::string out;
    std::vector<std::string> lines;  // out split at CR LF
    bool bare_line_feed = false;     // a LF without its CR, or a CR alone
};

// The program: SKRUB_EXE, or skrub.exe where the build puts it.
std::wstring skrub_program();

// Runs skrub.exe with args (UTF-8) in the folder cwd (the test's own when
// empty). SKRUB_EXE in the environment names the program to run.
Outcome run_skrub(const std::vector<std::string> &args, const std::string &cwd = "");

// Fills lines and bare_line_feed from out.
void split_lines(Outcome *run);

std::string describe(const Outcome &run);

// The lines a completed run ends with, and the check that it ended so: the
// entry lines given (every line under a directory before the directory's
// own), then the tally and a free-space line.
::testing::AssertionResult completed(const Outcome &run, const std::vector<std::string> &entries,
                                     unsigned files, unsigned dirs);

}  // namespace w32test

#endif
