// The contract's fixtures on the Windows host: a scratch tree (tree.h) under
// the user's temporary folder, removed whole at the end of each test,
// marks set with SetFileAttributesW, files held open without
// FILE_SHARE_DELETE. Under Wine (the tests' own runs), a
// fixture Wine cannot build says why and its test skips, and what only
// the Unix side can make (host names, links, inode flags, a rename of a
// directory being listed) is made there by the host's /bin/sh.
#include "platform/win32/win32.h"  // before windows.h: see there

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapter.h"
#include "tree.h"

namespace contract {

using w32test::narrow;
using w32test::under_wine;
using w32test::widen;

static std::optional<w32test::Tree> tree;  // the scratch directory
static std::wstring scratch;               // "C:\\..." as Windows shows it
static wchar_t saved_cwd[MAX_PATH];
static std::vector<HANDLE> held;
static std::vector<std::string> flagged;  // Unix paths, relative to the scratch directory

// The bytes of a name as a shell word that yields them whatever they are.
static std::string sh_bytes(const std::string &name)
{
    std::string out = "\"$(printf '";
    char octal[8];
    for (unsigned char c : name) {
        snprintf(octal, sizeof(octal), "\\%03o", c);
        out += octal;
    }
    return out + "')\"";
}

// A relative path of the core's as the Unix side spells it.
static std::string unix_relative(const std::string &relative)
{
    std::string out = relative;
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

// Runs script on the Unix side, in the scratch directory (where it leaves
// itself and its markers), and waits for it; true when it ended with 0.
static bool unix_side(const std::string &script)
{
    static unsigned counter;
    std::string tag = std::to_string(counter++);
    if (!tree->host_sh("(" + script + ") && touch ok-" + tag + "; touch done-" + tag))
        return false;
    return tree->wait_for("done-" + tag) && tree->exists("ok-" + tag);
}

static std::wstring raw(const std::string &relative) { return tree->raw(relative); }

void set_up()
{
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved_cwd), 0u);
    tree.emplace();
    scratch = widen(tree->path());
    // The current drive is the scratch directory's, as on a host with one
    // drive.
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.substr(0, scratch.rfind(L'\\') + 1).c_str()));
}

void tear_down()
{
    // The host keeps nothing of a run but what DosExit settles, and a dry
    // run, which ends with the process.
    ULONG drive;
    (void)DosQueryCurrentDisk(&drive, nullptr);
    win32::reset_dry_run();
    for (HANDLE h : held)
        CloseHandle(h);
    held.clear();
    for (const std::string &p : flagged)
        (void)unix_side("chattr -i -a " + sh_bytes(p));
    flagged.clear();
    EXPECT_TRUE(SetCurrentDirectoryW(saved_cwd));
    tree.reset();
}

std::string path(const std::string &relative)
{
    std::string out = narrow(scratch);
    return relative.empty() ? out : out + "\\" + relative;
}

// Under Wine the read-only mark is the mode's write bits, set before the
// others, an extended attribute that the kernel lets an ordinary user write
// only on a file it may write; the failure goes unsaid
// (dlls/ntdll/unix/file.c fd_set_file_info). Those go first.
static bool set_marks(const std::wstring &path, DWORD a)
{
    DWORD others = a & ~FILE_ATTRIBUTE_READONLY;
    return (others == a ||
            SetFileAttributesW(path.c_str(), others != 0 ? others : FILE_ATTRIBUTE_NORMAL)) &&
           SetFileAttributesW(path.c_str(), a);
}

static Refusal store_marks(const std::string &relative, ULONG marks, bool directory)
{
    if (marks == FILE_NORMAL)
        return nullptr;
    DWORD a = (directory ? FILE_ATTRIBUTE_DIRECTORY : 0) | marks;
    if (!set_marks(raw(relative), a))
        return "cannot set the attributes";
    return nullptr;
}

Refusal make_file(const std::string &relative, ULONG marks)
{
    HANDLE h = CreateFileW(raw(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "cannot create the file";
    CloseHandle(h);
    // Windows sets the archive bit on every new file; the fixture's marks
    // are exactly those asked for.
    if (marks == FILE_NORMAL && !SetFileAttributesW(raw(relative).c_str(), FILE_ATTRIBUTE_NORMAL))
        return "cannot set the attributes";
    return store_marks(relative, marks, false);
}

Refusal make_dir(const std::string &relative, ULONG marks)
{
    if ((marks & FILE_READONLY) != 0 && under_wine())
        return "Wine keeps read-only as the Unix write bits, which it ignores on directories";
    if (!CreateDirectoryW(raw(relative).c_str(), nullptr))
        return "cannot create the directory";
    return store_marks(relative, marks, true);
}

Refusal make_case_twin(const std::string &relative, bool directory)
{
    if (!tree->make_case_twin(relative, directory))
        return under_wine() ? "the host cannot make the name beside its twin"
                            : "the directory is not case-sensitive";
    return nullptr;
}

// The last name as the directory lists it: Windows would take "x" for a
// twin "X".
bool exists(const std::string &relative)
{
    WIN32_FIND_DATAW data;
    HANDLE s = FindFirstFileExW(raw(relative).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, 0);
    if (s == INVALID_HANDLE_VALUE)
        return false;
    FindClose(s);
    return widen(relative.substr(relative.rfind('\\') + 1)) == data.cFileName;
}

ULONG stored_marks(const std::string &relative)
{
    DWORD a = GetFileAttributesW(raw(relative).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return FILE_NORMAL;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0)
        a &= ~marks_on_every_file();  // not stored, or not to be read back
    return static_cast<ULONG>(a & 0x27);
}

// Wine reports the archive bit on every file, whatever it stores.
ULONG marks_on_every_file() { return under_wine() ? FILE_ARCHIVED : FILE_NORMAL; }

// Another open of the file that shares neither writing nor deletion; the
// host sees sharing per handle, so this process holding it will do.
Refusal hold_open(const std::string &relative)
{
    HANDLE h = CreateFileW(raw(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "cannot open the file";
    held.push_back(h);
    return nullptr;
}

Refusal lose_sight_of_in_use()
{
    return "Windows itself refuses what is in use: it is never unseen";
}

Refusal rename_entry(const std::string &from, const std::string &to)
{
    if (MoveFileW(raw(from).c_str(), raw(to).c_str()))
        return nullptr;
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
        return "cannot rename";
    if (under_wine() &&
        unix_side("mv " + sh_bytes(unix_relative(from)) + " " + sh_bytes(unix_relative(to))))
        return nullptr;
    return "an open listing holds its directory: Windows refuses to rename it";
}

Refusal make_host_file(const std::string &directory, const std::string &host_name, ULONG marks)
{
    if (!under_wine())
        return "Windows names are what Windows paths spell";
    if (!unix_side("touch " + sh_bytes(unix_relative(directory) + "/" + host_name)))
        return "cannot create the file";
    // The marks are set by the name, which opens this file only when it is
    // UTF-8 and holds no "\\".
    if (marks != FILE_NORMAL && !set_marks(raw(directory + "\\" + host_name), marks))
        return "cannot set the attributes by that name";
    return nullptr;
}

bool host_file_exists(const std::string &directory, const std::string &host_name)
{
    return unix_side("[ -e " + sh_bytes(unix_relative(directory) + "/" + host_name) + " ]");
}

Refusal make_link(const std::string &relative, const std::string &target)
{
    return tree->link(relative, target, true) ? nullptr : "no symbolic links here";
}

Refusal make_undeletable(const std::string &relative)
{
    if (!under_wine())
        return "inode flags are the Unix side's";
    std::string p = unix_relative(relative);
    DWORD a = GetFileAttributesW(raw(relative).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return "no such entry";
    bool directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!directory)
        p = p.find('/') == std::string::npos ? "." : p.substr(0, p.rfind('/'));
    if (!unix_side(std::string(directory ? "chattr +i " : "chattr +a ") + sh_bytes(p)))
        return "chattr needs root and a file system that keeps inode flags";
    flagged.push_back(p);
    return nullptr;
}

void set_current_dir(const std::string &relative)
{
    std::wstring p = relative.empty() ? scratch : scratch + L"\\" + widen(relative);
    ASSERT_TRUE(SetCurrentDirectoryW(p.c_str())) << relative;
}

Refusal set_current_dir_to_root()
{
    wchar_t root[] = {scratch[0], L':', L'\\', L'\0'};
    return SetCurrentDirectoryW(root) ? nullptr : "cannot enter the drive's root";
}

ULONG absent_drive()
{
    DWORD drives = GetLogicalDrives();
    for (ULONG d = 26; d >= 1; d--)
        if ((drives >> (d - 1) & 1) == 0)
            return d;
    return 27;
}

// Listings hold directory handles here. Wine answers 0 from
// GetProcessHandleCount whatever is open, so the check that no search is
// left open counts only on Windows.
int held_resources()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}

// Wine's server unlinks the path a file was opened by, once stat shows it
// is still that file (server/fd.c, unlink_closed_fd).
Refusal deletes_by_opened_path()
{
    return under_wine() ? "Wine unlinks by the path the file was opened under" : nullptr;
}

}  // namespace contract
