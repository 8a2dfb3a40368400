#include "tree.h"

#include <gtest/gtest.h>

#include "../support/tree_items.h"

namespace w32test {

std::wstring widen(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string narrow(const std::wstring &wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

Tree::Tree()
{
    static unsigned counter;
    wchar_t temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    EXPECT_GT(n, 0u);
    wchar_t full[MAX_PATH];
    GetFullPathNameW(temp, MAX_PATH, full, nullptr);
    std::wstring base = full;
    if (base.back() != L'\\')
        base += L'\\';
    for (;;) {
        std::wstring name = base + L"skrub-w32-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
        if (CreateDirectoryW((L"\\\\?\\" + name).c_str(), nullptr)) {
            root_ = L"\\\\?\\" + name;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "no temporary directory";
            return;
        }
    }
}

std::string unix_name_of(const std::wstring &raw_path)
{
    typedef char *(CDECL * UnixName)(const wchar_t *);
    auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr)
        return "";
    char *name = unix_name(raw_path.c_str());
    if (name == nullptr)
        return "";
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Starts a program of the Unix side; its end shows only in what it leaves.
// Wine starts it with no process or thread object, yet copies handles out
// of a structure that path never fills (dlls/kernelbase/process.c,
// CreateProcessInternalW): they are not ours to wait on or close, and
// closing them may close one of this process's own, such as a file a test
// holds open.
static bool run_host(const wchar_t *program, std::wstring command)
{
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    return CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi) != 0;
}

Tree::~Tree()
{
    remove_all(root_);
    // Under Wine a Unix link whose target went first answers no Windows
    // call, yet keeps its folder: the host removes what is left.
    if (GetFileAttributesW(root_.c_str()) == INVALID_FILE_ATTRIBUTES || !under_wine())
        return;
    std::string unix_root = unix_name_of(root_);
    if (unix_root.empty() ||
        !run_host(L"Z:\\bin\\rm", L"/bin/rm -rf \"" + widen(unix_root) + L"\""))
        return;
    for (int i = 0; i < 100 && GetFileAttributesW(root_.c_str()) != INVALID_FILE_ATTRIBUTES; i++)
        Sleep(50);
}

std::string Tree::path(const std::string &relative) const
{
    std::string root = narrow(root_.substr(4));
    return relative.empty() ? root : root + "\\" + relative;
}

std::wstring Tree::raw(const std::string &relative) const
{
    return relative.empty() ? root_ : root_ + L"\\" + widen(relative);
}

void Tree::make(std::initializer_list<std::string> items) const
{
    make_items(
        items, '\\',
        [this](const std::string &dir) {
            EXPECT_TRUE(CreateDirectoryW(raw(dir).c_str(), nullptr))
                << dir << "\\ " << GetLastError();
        },
        [this](const std::string &file) {
            HANDLE h = CreateFileW(raw(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << file << " " << GetLastError();
            if (h != INVALID_HANDLE_VALUE) {
                DWORD written;
                WriteFile(h, "data\n", 5, &written, nullptr);
                CloseHandle(h);
            }
        });
}

// Under Wine the read-only mark is the mode's write bits, set before the
// others, an extended attribute that the kernel lets an ordinary user write
// only on a file it may write; the failure goes unsaid
// (dlls/ntdll/unix/file.c fd_set_file_info). Those go first.
void Tree::mark(const std::string &relative, DWORD attributes) const
{
    DWORD others = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (others != attributes) {
        EXPECT_TRUE(
            SetFileAttributesW(raw(relative).c_str(), others != 0 ? others : FILE_ATTRIBUTE_NORMAL))
            << relative << " " << GetLastError();
    }
    EXPECT_TRUE(SetFileAttributesW(raw(relative).c_str(), attributes))
        << relative << " " << GetLastError();
}

DWORD Tree::attributes(const std::string &relative) const
{
    return GetFileAttributesW(raw(relative).c_str());
}

bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool Tree::link(const std::string &relative, const std::string &target, bool directory) const
{
    if (!under_wine()) {
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        if (directory)
            flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
        return CreateSymbolicLinkW(raw(relative).c_str(), widen(target).c_str(), flags) != 0;
    }
    std::string link = unix_name_of(raw(relative));
    if (link.empty())
        return false;
    std::string unix_target = target;
    for (char &c : unix_target)
        if (c == '\\')
            c = '/';
    if (!run_host(L"Z:\\bin\\ln",
                  L"/bin/ln -s \"" + widen(unix_target) + L"\" \"" + widen(link) + L"\""))
        return false;
    // Wine does not wait for a host program; the link shows when it is made.
    for (int i = 0; i < 100 && !exists(relative); i++)
        Sleep(50);
    return exists(relative);
}

// What shows the mount made or gone: the source's entries seen, or no
// longer seen, through the target.
static bool shows_through(const Tree &tree, const std::string &source, const std::string &target)
{
    WIN32_FIND_DATAW data;
    HANDLE s = FindFirstFileW((tree.raw(source) + L"\\*").c_str(), &data);
    if (s == INVALID_HANDLE_VALUE)
        return false;
    std::string name;
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0)
            name = narrow(data.cFileName);
    } while (name.empty() && FindNextFileW(s, &data));
    FindClose(s);
    return !name.empty() && tree.exists(target + "\\" + name);
}

BindMount::BindMount(const Tree &tree, const std::string &source, const std::string &target)
    : tree_(tree), source_(source), target_(target)
{
    if (!under_wine())
        return;
    std::string from = unix_name_of(tree.raw(source)), to = unix_name_of(tree.raw(target));
    if (from.empty() || to.empty() ||
        !run_host(L"Z:\\bin\\mount",
                  L"/bin/mount --bind \"" + widen(from) + L"\" \"" + widen(to) + L"\""))
        return;
    // Wine does not wait for a host program; the mount shows when it is made.
    for (int i = 0; i < 100 && !shows_through(tree, source, target); i++)
        Sleep(50);
    if (shows_through(tree, source, target))
        unix_target_ = to;
}

BindMount::~BindMount()
{
    if (!ok())
        return;
    // Lazily: a handle still open does not keep it.
    run_host(L"Z:\\bin\\umount", L"/bin/umount -l \"" + widen(unix_target_) + L"\"");
    for (int i = 0; i < 100 && shows_through(tree_, source_, target_); i++)
        Sleep(50);
    EXPECT_FALSE(shows_through(tree_, source_, target_)) << "still mounted: " << unix_target_;
}

// Whether the folder lists the name exactly as spelt.
static bool lists_exactly(const std::wstring &folder, const std::wstring &name)
{
    WIN32_FIND_DATAW data;
    HANDLE s = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (s == INVALID_HANDLE_VALUE)
        return false;
    bool seen = false;
    do
        seen = name == data.cFileName;
    while (!seen && FindNextFileW(s, &data));
    FindClose(s);
    return seen;
}

bool Tree::make_case_twin(const std::string &relative, bool directory) const
{
    size_t cut = relative.rfind('\\');
    std::wstring folder = cut == std::string::npos ? root_ : raw(relative.substr(0, cut));
    std::wstring name = widen(cut == std::string::npos ? relative : relative.substr(cut + 1));
    if (!under_wine()) {
        if (directory)
            return CreateDirectoryW(raw(relative).c_str(), nullptr) != 0;
        HANDLE h = CreateFileW(raw(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_POSIX_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(h);
        return true;
    }
    std::string unix_folder = unix_name_of(folder);
    if (unix_folder.empty())
        return false;
    std::wstring unix_path = widen(unix_folder) + L"/" + name;
    if (!(directory ? run_host(L"Z:\\bin\\mkdir", L"/bin/mkdir \"" + unix_path + L"\"")
                    : run_host(L"Z:\\bin\\touch", L"/bin/touch \"" + unix_path + L"\"")))
        return false;
    for (int i = 0; i < 100 && !lists_exactly(folder, name); i++)
        Sleep(50);
    return lists_exactly(folder, name);
}

bool Tree::host_sh(const std::string &script) const
{
    if (!under_wine())
        return false;
    static unsigned counter;
    std::string name = "host-" + std::to_string(counter++) + ".sh";
    std::string unix_root = unix_name_of(root_);
    if (unix_root.empty())
        return false;
    HANDLE h = CreateFileW(raw(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::string text = "cd \"$(dirname \"$0\")\" || exit 1\n" + script + "\n";
    DWORD written;
    bool wrote = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                 written == text.size();
    CloseHandle(h);
    return wrote && run_host(L"Z:\\bin\\sh", L"/bin/sh \"" + widen(unix_root + "/" + name) + L"\"");
}

bool Tree::host_sh_ended(const std::string &script) const
{
    static unsigned counter;
    std::string ended = "host-ended-" + std::to_string(counter++);
    return host_sh(script + "\ntouch " + ended) && wait_for(ended);
}

Unlistable::Unlistable(const Tree &tree, const std::string &relative)
    : tree_(tree), relative_(relative), made_(tree.host_sh_ended("chmod 0311 '" + relative + "'"))
{
}

Unlistable::~Unlistable()
{
    if (made_)
        (void)tree_.host_sh_ended("chmod 0755 '" + relative_ + "'");
}

bool Unlistable::listed() const
{
    WIN32_FIND_DATAW data;
    HANDLE s = FindFirstFileW(tree_.raw(relative_ + "\\*").c_str(), &data);
    if (s == INVALID_HANDLE_VALUE)
        return false;
    FindClose(s);
    return true;
}

bool Tree::wait_for(const std::string &relative) const
{
    for (int i = 0; i < 200 && !exists(relative); i++)
        Sleep(50);
    return exists(relative);
}

void remove_all(const std::wstring &raw_path)
{
    DWORD a = GetFileAttributesW(raw_path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesW(raw_path.c_str(), FILE_ATTRIBUTE_NORMAL | (a & (FILE_ATTRIBUTE_DIRECTORY)));
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(raw_path.c_str());
        return;
    }
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW data;
        HANDLE s = FindFirstFileW((raw_path + L"\\*").c_str(), &data);
        if (s != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                    remove_all(raw_path + L"\\" + name);
            } while (FindNextFileW(s, &data));
            FindClose(s);
        }
    }
    RemoveDirectoryW(raw_path.c_str());
}

}  // namespace w32test
