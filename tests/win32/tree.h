// Temporary trees for the Windows tests, made and inspected through Win32
// itself, and removed whole (marks cleared first) when the test ends: the
// Linux trees' notation (tests/support/tree_items.h) on Windows' own calls,
// which name "x." and "NUL" as they are, and Wine's Unix side where only it
// can make a fixture.
#ifndef SKRUB_TESTS_WIN32_TREE_H
#define SKRUB_TESTS_WIN32_TREE_H

#include <windows.h>

#include <string>

namespace w32test {

std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);

class Tree {
public:
    Tree();
    ~Tree();
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    // The tree's root, or a name in it ("a\\b"), as a full path.
    std::string path(const std::string &relative = "") const;
    // The same in the "\\?\" form, which names "x." and "NUL" as they are.
    std::wstring raw(const std::string &relative = "") const;

    // Items as tree_items.h, "\\" their separator.
    void make(std::initializer_list<std::string> items) const;
    void mark(const std::string &relative, DWORD attributes) const;  // SetFileAttributesW
    DWORD attributes(const std::string &relative) const;  // INVALID_FILE_ATTRIBUTES when gone
    // A symbolic link to a directory or a file, its target given relative
    // to the link's folder ("..\\target"); false where none can be made.
    // Wine's CreateSymbolicLinkW reports success and makes nothing, so there
    // the link is made by the host's ln.
    bool link(const std::string &relative, const std::string &target, bool directory) const;
    // A file or a directory beside one whose name differs from it only in
    // case: under Wine made by the host's mkdir or touch in the Unix folder,
    // since Wine opens the twin for the name; on Windows only where the
    // folder is case-sensitive. False where it was not made.
    bool make_case_twin(const std::string &relative, bool directory) const;
    // Under Wine: the host's /bin/sh runs script in the tree's Unix
    // directory, without waiting (Wine does not wait for a host program);
    // the script says it is done by making an entry the caller waits for.
    // False where there is no Unix side.
    bool host_sh(const std::string &script) const;
    // host_sh, then waits until the script has ended.
    bool host_sh_ended(const std::string &script) const;
    // Waits up to 10 s for an entry to appear.
    bool wait_for(const std::string &relative) const;
    bool exists(const std::string &relative) const
    {
        return attributes(relative) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::wstring root_;  // "\\?\" form
};

// Under Wine, a directory of the host bound onto another (mount --bind,
// which needs root) until the object goes; ok() false where none was made.
// The source should lie in the same tree, so that a mount left behind
// holds nothing but the test's own files.
class BindMount {
public:
    BindMount(const Tree &tree, const std::string &source, const std::string &target);
    ~BindMount();
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;
    bool ok() const { return !unix_target_.empty(); }

private:
    const Tree &tree_;
    std::string source_, target_;
    std::string unix_target_;
};

// Under Wine, a directory of the tree that may be passed through but not
// listed (mode 0311) until the object goes; made() false where that could
// not be set, listed() true where this process lists it all the same (root
// does).
class Unlistable {
public:
    Unlistable(const Tree &tree, const std::string &relative);
    ~Unlistable();
    Unlistable(const Unlistable &) = delete;
    Unlistable &operator=(const Unlistable &) = delete;
    bool made() const { return made_; }
    bool listed() const;

private:
    const Tree &tree_;
    std::string relative_;
    bool made_;
};

// Under Wine: the Unix name of a Windows path; "" on Windows.
std::string unix_name_of(const std::wstring &raw_path);

// Removes a tree, links as links, whatever its marks.
void remove_all(const std::wstring &raw_path);

// Whether this runs under Wine, whose differences some tests name.
bool under_wine();

// a to z upper-cased, as the driver shows a typed path; A to Z lower-cased.
inline std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}
inline std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace w32test

#endif
