#include "run.h"

#include <string.h>

#include <algorithm>
#include <sstream>

namespace w32test {

std::wstring skrub_program()
{
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"SKRUB_EXE", value, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return value;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir = self;
    dir.resize(dir.find_last_of(L"\\/") + 1);
    std::wstring relative = widen(SKRUB_EXE_RELATIVE);
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    return dir + relative;
}

// One argument as the runtime's parser takes it back: quoted, with the
// backslashes before a quote doubled.
static void append_quoted(std::wstring *line, const std::wstring &arg)
{
    *line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Backslashes are held back until the next character decides: before a quote, one becomes
        // three, which parse as a backslash and a literal quote; before anything else they stay as
        // they are.
        line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    line->append(2 * backslashes, L'\\');
    *line += L'"';
}

Outcome run_skrub(const std::vector<std::string> &args, const std::string &cwd)
{
    Outcome result;
    std::wstring exe = skrub_program();
    std::wstring line;
    append_quoted(&line, exe);
    for (const std::string &a : args) {
        line += L' ';
        append_quoted(&line, widen(a));
    }

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null;
    si.hStdOutput = write_end;
    si.hStdError = null;
    PROCESS_INFORMATION pi;
    std::wstring wcwd = widen(cwd);
    result.started = CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                    cwd.empty() ? nullptr : wcwd.c_str(), &si, &pi) != 0;
    if (!result.started)
        result.start_error = GetLastError();
    CloseHandle(write_end);
    CloseHandle(null);
    if (!result.started) {
        CloseHandle(read_end);
        return result;
    }
    char buffer[4096];
    DWORD n;
    while (ReadFile(read_end, buffer, sizeof(buffer), &n, nullptr) && n > 0)
        result.out.append(buffer, n);
    CloseHandle(read_end);
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    split_lines(&result);
    return result;
}

void split_lines(Outcome *run)
{
    Outcome &result = *run;
    size_t at = 0;
    while (at < result.out.size()) {
        size_t end = result.out.find("\r\n", at);
        if (end == std::string::npos) {
            result.bare_line_feed = true;
            break;
        }
        std::string l = result.out.substr(at, end - at);
        if (l.find_first_of("\r\n") != std::string::npos)
            result.bare_line_feed = true;
        result.lines.push_back(l);
        at = end + 2;
    }
}

std::string describe(const Outcome &run)
{
    std::ostringstream s;
    s << "exit " << static_cast<int32_t>(run.exit_code);
    if (!run.started)
        s << " (not started: " << run.start_error << ")";
    s << "\n" << run.out;
    return s.str();
}

static bool is_free_space_line(const std::string &l)
{
    const size_t freed_size = strlen(BYTES_FREED), available_size = strlen(BYTES_AVAILABLE);
    size_t freed = l.find(BYTES_FREED);
    return freed != std::string::npos && freed > 0 &&
           l.size() > freed + freed_size + available_size &&
           l.compare(l.size() - available_size, available_size, BYTES_AVAILABLE) == 0;
}

::testing::AssertionResult completed(const Outcome &run, const std::vector<std::string> &entries,
                                     unsigned files, unsigned dirs)
{
    if (!run.started || run.exit_code != 0 || run.bare_line_feed ||
        run.lines.size() != entries.size() + 3)
        return ::testing::AssertionFailure() << describe(run);
    std::vector<std::string> got(run.lines.begin(), run.lines.begin() + entries.size());
    std::vector<std::string> want = entries;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want)
        return ::testing::AssertionFailure() << "other entry lines\n" << describe(run);
    // Depth first: nothing under a directory after its own line.
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string &l = run.lines[i];
        if (l.rfind(REMOVED_DIRECTORY, 0) != 0)
            continue;
        std::string under = l.substr(strlen(REMOVED_DIRECTORY)) + "\\";
        for (size_t k = i + 1; k < entries.size(); k++)
            if (run.lines[k].find(under) != std::string::npos)
                return ::testing::AssertionFailure() << "not depth first\n" << describe(run);
    }
    if (run.lines[entries.size()] != files_deleted(files) ||
        run.lines[entries.size() + 1] != directories_removed(dirs) ||
        !is_free_space_line(run.lines[entries.size() + 2]))
        return ::testing::AssertionFailure() << "other tally\n" << describe(run);
    return ::testing::AssertionSuccess();
}

}  // namespace w32test
