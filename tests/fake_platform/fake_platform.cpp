#include "fake_platform.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "driver/driver.h"

namespace fake {
namespace {

struct Node {
    std::string name;
    ULONG attributes = FILE_NORMAL;
    bool in_use = false;
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

struct Drive {
    std::unique_ptr<Node> root;
    std::string current_dir;
    std::vector<AllocInfo> readings;
    size_t next_reading = 0;
};

struct Listing {
    Node *directory;
    ULONG mask;
    std::string prefix;              // the pattern without its "*.*" or "*"
    std::vector<std::string> names;  // taken when the search starts
    size_t next = 0;
    std::string last;                // the name returned last
    Node *last_node = nullptr;       // and what it named then; null for "." and ".."
};

struct Failure {
    Call call;
    APIRET code;
    std::string path;
    int occurrence;
    int seen;
};

struct State {
    std::map<ULONG, Drive> drives;
    ULONG current_drive = 3;
    std::map<HDIR, Listing> listings;
    HDIR next_handle = 1;
    Node *read_only_request = nullptr;  // the directory clear_read_only named
    std::vector<Failure> failures;
    std::vector<std::string> deleted, removed, calls;
    std::string output;
    ConsoleCharset charset = CONSOLE_ASCII;
};

State state;

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool is_directory(const Node *node)
{
    return (node->attributes & FILE_DIRECTORY) != 0;
}

Node *child(Node *directory, const std::string &name)
{
    for (auto &c : directory->children)
        if (upper(c->name) == upper(name))
            return c.get();
    return nullptr;
}

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\\', start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// DOS path resolution: optional "X:", a leading "\" for the root, otherwise
// the drive's current directory; an empty component names nothing.
APIRET resolve(const std::string &path, Node **node, Drive **drive_out = nullptr)
{
    ULONG letter = state.current_drive;
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        letter = static_cast<ULONG>(static_cast<unsigned char>(upper(rest.substr(0, 1))[0])) - 64;
        rest = rest.substr(2);
    }
    auto d = state.drives.find(letter);
    if (d == state.drives.end())
        return ERROR_INVALID_DRIVE;
    Node *at = d->second.root.get();
    if (rest.empty() || rest[0] != '\\') {
        if (!d->second.current_dir.empty())
            rest = d->second.current_dir + (rest.empty() ? "" : "\\" + rest);
    } else {
        rest = rest.substr(1);
    }
    if (!rest.empty()) {
        const std::vector<std::string> parts = split(rest);
        for (const std::string &part : parts) {
            if (part.empty())
                return ERROR_PATH_NOT_FOUND;
            if (!is_directory(at))
                return ERROR_PATH_NOT_FOUND;
            if (part == ".")
                continue;
            if (part == "..") {
                if (at->parent != nullptr)
                    at = at->parent;
                continue;
            }
            Node *next = child(at, part);
            if (next == nullptr)
                return &part == &parts.back() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            at = next;
        }
    }
    *node = at;
    if (drive_out != nullptr)
        *drive_out = &d->second;
    return NO_ERROR;
}

std::string full_path(const Node *node)
{
    std::string path;
    for (; node->parent != nullptr; node = node->parent)
        path = "\\" + node->name + path;
    for (auto &d : state.drives)
        if (d.second.root.get() == node)
            return std::string(1, static_cast<char>(d.first + 64)) + ":" +
                   (path.empty() ? "\\" : path);
    return path;
}

const char *call_name(Call call)
{
    static const char *names[] = {"DosQueryCurrentDisk", "DosQueryCurrentDir", "DosQueryFSInfo",
                                  "DosFindFirst",        "DosFindNext",        "DosDelete",
                                  "DosDeleteDir",        "clear_read_only"};
    return names[call];
}

bool is_plain_file(const Node *node)
{
    return (node->attributes & (FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM)) == 0;
}

// A pending read-only request is carried out at the entry of the next call,
// whatever it is: the host's listing of the directory clears as it reads,
// which here comes to the same.
void settle_read_only()
{
    Node *directory = state.read_only_request;
    state.read_only_request = nullptr;
    if (directory == nullptr)
        return;
    for (auto &c : directory->children)
        if (is_plain_file(c.get()))
            c->attributes &= ~static_cast<ULONG>(FILE_READONLY);
}

// Records the call and returns the code of an injected failure, or 0.
APIRET enter(Call call, const std::string &path = "")
{
    settle_read_only();
    state.calls.push_back(std::string(call_name(call)) + (path.empty() ? "" : " " + path));
    for (Failure &f : state.failures) {
        if (f.call != call || (!f.path.empty() && f.path != path))
            continue;
        f.seen++;
        if (f.occurrence == 0 || f.occurrence == f.seen)
            return f.code;
    }
    return NO_ERROR;
}

Node *add(const std::string &path, ULONG attributes)
{
    size_t cut = path.rfind('\\');
    std::string parent_path = path.substr(0, cut);
    Node *parent;
    if (parent_path.size() == 2 && parent_path[1] == ':')
        parent_path += "\\";
    if (resolve(parent_path, &parent) != NO_ERROR)
        parent = add(parent_path, FILE_DIRECTORY);
    std::string name = path.substr(cut + 1);
    Node *existing = child(parent, name);
    if (existing != nullptr) {
        existing->attributes = attributes;
        return existing;
    }
    auto node = std::make_unique<Node>();
    node->name = name;
    node->attributes = attributes;
    node->parent = parent;
    parent->children.push_back(std::move(node));
    return parent->children.back().get();
}

Node *must_resolve(const std::string &path)
{
    Node *node = nullptr;
    if (resolve(path, &node) != NO_ERROR)
        throw std::runtime_error("fake platform: no such entry " + path);
    return node;
}

void fill(void *buffer, const std::string &name, ULONG attributes)
{
    FindEntry *entry = static_cast<FindEntry *>(buffer);
    memset(entry, 0, sizeof(*entry));
    entry->attributes = attributes;
    entry->name_length = static_cast<uint8_t>(name.size());
    memcpy(entry->name, name.c_str(), name.size() + 1);
}

// Yields the next name of the listing that is still there; hidden, system
// and directory entries only when the mask asks for them.
APIRET next_entry(Listing &listing, void *buffer)
{
    const ULONG selective = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
    while (listing.next < listing.names.size()) {
        const std::string &name = listing.names[listing.next++];
        Node *node = nullptr;
        ULONG attributes = FILE_DIRECTORY;
        if (name != "." && name != "..") {
            node = child(listing.directory, name);
            if (node == nullptr)
                continue;
            attributes = node->attributes;
        }
        if ((attributes & selective & ~listing.mask) != 0)
            continue;
        listing.last = node != nullptr ? node->name : name;
        listing.last_node = node;
        fill(buffer, listing.last, attributes);
        return NO_ERROR;
    }
    return ERROR_NO_MORE_FILES;
}

// The spelling rule: a path spelled exactly as an open listing's prefix and
// its last entry's name names what is under that name in the listing's
// directory, wherever that directory has gone since. The newest listing
// wins. Null when no listing spells the path.
Listing *listing_for_entry(const std::string &path)
{
    for (auto l = state.listings.rbegin(); l != state.listings.rend(); ++l)
        if (l->second.last_node != nullptr && path == l->second.prefix + l->second.last)
            return &l->second;
    return nullptr;
}

// resolve, with the spelling rule first.
APIRET resolve_entry(const std::string &path, Node **node)
{
    if (Listing *l = listing_for_entry(path)) {
        *node = child(l->directory, l->last);
        return *node != nullptr ? NO_ERROR : ERROR_FILE_NOT_FOUND;
    }
    return resolve(path, node);
}

bool is_current_dir(const Node *node)
{
    for (auto &d : state.drives) {
        Node *current;
        Drive *drive = &d.second;
        std::string path = std::string(1, static_cast<char>(d.first + 64)) + ":\\" + drive->current_dir;
        if (resolve(path, &current) == NO_ERROR && current == node)
            return true;
    }
    return false;
}

void remove_node(Node *node)
{
    auto &siblings = node->parent->children;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                [node](const std::unique_ptr<Node> &c) { return c.get() == node; }));
}

}  // namespace

void reset()
{
    state = State();
    add_drive(3);
}

void add_drive(ULONG drive)
{
    Drive &d = state.drives[drive];
    d.root = std::make_unique<Node>();
    d.root->attributes = FILE_DIRECTORY;
    d.readings = {alloc(1000, 8, 512)};
}

void set_charset(ConsoleCharset charset) { state.charset = charset; }
void set_current_drive(ULONG drive) { state.current_drive = drive; }
void set_current_dir(ULONG drive, const std::string &directory)
{
    state.drives.at(drive).current_dir = directory;
}

void add_file(const std::string &path, ULONG attributes) { add(path, attributes); }
void add_dir(const std::string &path, ULONG attributes) { add(path, attributes); }
void set_in_use(const std::string &path) { must_resolve(path)->in_use = true; }

void rename(const std::string &from, const std::string &to)
{
    Node *node = must_resolve(from);
    size_t cut = to.rfind('\\');
    Node *parent = must_resolve(to.size() > 2 && cut == 2 ? to.substr(0, 3) : to.substr(0, cut));
    if (child(parent, to.substr(cut + 1)) != nullptr)
        throw std::runtime_error("fake platform: rename onto " + to);
    auto &siblings = node->parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [node](const std::unique_ptr<Node> &c) { return c.get() == node; });
    std::unique_ptr<Node> owned = std::move(*it);
    siblings.erase(it);
    owned->name = to.substr(cut + 1);
    owned->parent = parent;
    parent->children.push_back(std::move(owned));
}

bool exists(const std::string &path)
{
    Node *node;
    return resolve(path, &node) == NO_ERROR;
}

ULONG attributes_of(const std::string &path) { return must_resolve(path)->attributes; }

void set_free_space(ULONG drive, const std::vector<AllocInfo> &readings)
{
    state.drives.at(drive).readings = readings;
}

AllocInfo alloc(ULONG available_units, ULONG sectors_per_unit, USHORT bytes_per_sector)
{
    AllocInfo info{};
    info.sectors_per_unit = sectors_per_unit;
    info.total_units = available_units;
    info.available_units = available_units;
    info.bytes_per_sector = bytes_per_sector;
    return info;
}

void fail(Call call, APIRET code, const std::string &path, int occurrence)
{
    state.failures.push_back(Failure{call, code, path, occurrence, 0});
}

const std::vector<std::string> &deleted() { return state.deleted; }
const std::vector<std::string> &removed() { return state.removed; }
const std::vector<std::string> &calls() { return state.calls; }
const std::string &output() { return state.output; }

std::vector<std::string> output_lines()
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = state.output.find('\n', start)) != std::string::npos) {
        lines.push_back(state.output.substr(start, end - start));
        start = end + 1;
    }
    if (start < state.output.size())
        lines.push_back(state.output.substr(start) + "<no line break>");
    return lines;
}

int open_handles() { return static_cast<int>(state.listings.size()); }

int32_t run(const std::vector<std::string> &arguments)
{
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &a : arguments) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    for (auto &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    try {
        run_command(static_cast<int>(arguments.size()), argv.data());
    } catch (const Exit &exit) {
        return exit.code;
    }
    throw std::runtime_error("run_command returned");
}

}  // namespace fake

using namespace fake;

APIRET DosQueryCurrentDisk(ULONG *drive, ULONG *drive_map)
{
    if (APIRET rc = enter(QUERY_CURRENT_DISK))
        return rc;
    *drive = state.current_drive;
    if (drive_map != nullptr)
        *drive_map = 0;
    return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG drive, char *buffer, ULONG *length)
{
    if (APIRET rc = enter(QUERY_CURRENT_DIR))
        return rc;
    auto d = state.drives.find(drive);
    if (d == state.drives.end())
        return ERROR_INVALID_DRIVE;
    const std::string &current = d->second.current_dir;
    if (current.size() + 1 > *length) {
        *length = static_cast<ULONG>(current.size() + 1);
        return ERROR_BUFFER_OVERFLOW;
    }
    memcpy(buffer, current.c_str(), current.size() + 1);
    return NO_ERROR;
}

APIRET DosQueryFSInfo(ULONG drive, ULONG level, void *buffer, ULONG length)
{
    if (APIRET rc = enter(QUERY_FS_INFO))
        return rc;
    auto d = state.drives.find(drive);
    if (d == state.drives.end())
        return ERROR_INVALID_DRIVE;
    if (level != FSIL_ALLOC)
        return ERROR_INVALID_PARAMETER;
    if (length < sizeof(AllocInfo))
        return ERROR_BUFFER_OVERFLOW;
    Drive &drv = d->second;
    size_t i = std::min(drv.next_reading++, drv.readings.size() - 1);
    memcpy(buffer, &drv.readings[i], sizeof(AllocInfo));
    return NO_ERROR;
}

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level)
{
    if (APIRET rc = enter(FIND_FIRST, pattern))
        return rc;
    if (strlen(pattern) > CCHMAXPATH - 1)
        return ERROR_FILENAME_EXCED_RANGE;
    if (*count != 1 || level != FIL_STANDARD)
        return ERROR_INVALID_PARAMETER;
    if (*handle != HDIR_CREATE)
        return ERROR_INVALID_HANDLE;
    if (length < FIND_ENTRY_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    // "D\*.*" and "D\*" list D; "*.*" and "X:*.*" a current directory.
    std::string text = pattern;
    size_t stem = text.size() >= 3 && text.compare(text.size() - 3, 3, "*.*") == 0 ? 3
                  : !text.empty() && text.back() == '*'                          ? 1
                                                                                  : 0;
    if (stem == 0)
        return ERROR_FILE_NOT_FOUND;
    std::string prefix = text.substr(0, text.size() - stem);
    bool separated = !prefix.empty() && prefix.back() == '\\';
    if (!separated && !prefix.empty() && !(prefix.size() == 2 && prefix[1] == ':'))
        return ERROR_FILE_NOT_FOUND;
    std::string directory = separated ? prefix.substr(0, prefix.size() - 1) : prefix;
    // "X:\\*.*" holds an empty component and lists nothing.
    if (separated && !directory.empty() && directory.back() == '\\')
        return ERROR_PATH_NOT_FOUND;
    if (separated && (directory.empty() || (directory.size() == 2 && directory[1] == ':')))
        directory += "\\";
    Node *node;
    if (Listing *parent = separated ? listing_for_entry(directory) : nullptr) {
        // A subdirectory is entered only if it is still the one reported.
        node = child(parent->directory, parent->last);
        if (node != parent->last_node)
            return ERROR_PATH_NOT_FOUND;
    } else if (APIRET rc = resolve(directory, &node)) {
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    }
    if (!is_directory(node))
        return ERROR_PATH_NOT_FOUND;
    Listing listing{node, attribute_mask, prefix, {}, 0, "", nullptr};
    if (node->parent != nullptr) {
        listing.names.push_back(".");
        listing.names.push_back("..");
    }
    for (auto &c : node->children)
        listing.names.push_back(c->name);
    if (APIRET rc = next_entry(listing, buffer))
        return rc;
    *handle = state.next_handle++;
    state.listings[*handle] = listing;
    return NO_ERROR;
}

APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count)
{
    APIRET rc = enter(FIND_NEXT);
    auto l = state.listings.find(handle);
    if (l == state.listings.end())
        return ERROR_INVALID_HANDLE;
    if (rc == NO_ERROR && *count != 1)
        rc = ERROR_INVALID_PARAMETER;
    if (rc == NO_ERROR && length < FIND_ENTRY_SIZE)
        rc = ERROR_BUFFER_OVERFLOW;
    if (rc == NO_ERROR)
        rc = next_entry(l->second, buffer);
    if (rc != NO_ERROR)
        state.listings.erase(l);
    return rc;
}

// Marks decide what the walk asks for; they never stop a deletion.
APIRET DosDelete(const char *path)
{
    if (APIRET rc = enter(DELETE, path))
        return rc;
    if (strlen(path) > CCHMAXPATH - 1)
        return ERROR_FILENAME_EXCED_RANGE;
    Node *node;
    if (APIRET rc = resolve_entry(path, &node))
        return rc;
    if (is_directory(node))
        return ERROR_ACCESS_DENIED;
    if (node->in_use)
        return ERROR_SHARING_VIOLATION;
    state.deleted.push_back(full_path(node));
    remove_node(node);
    return NO_ERROR;
}

APIRET DosDeleteDir(const char *path)
{
    if (APIRET rc = enter(DELETE_DIR, path))
        return rc;
    if (strlen(path) > CCHMAXPATH - 1)
        return ERROR_FILENAME_EXCED_RANGE;
    Node *node;
    if (APIRET rc = resolve_entry(path, &node))
        return rc;
    if (!is_directory(node))
        return ERROR_PATH_NOT_FOUND;
    if (node->parent == nullptr)
        return ERROR_ACCESS_DENIED;
    if (is_current_dir(node))
        return ERROR_CURRENT_DIRECTORY;
    if (!node->children.empty())
        return ERROR_ACCESS_DENIED;
    state.removed.push_back(full_path(node));
    remove_node(node);
    return NO_ERROR;
}

void DosExit(ULONG, int32_t result)
{
    settle_read_only();
    throw Exit{result};
}

// Only asks: the marks go at the entry of the next call (settle_read_only),
// from plain files alone.
APIRET clear_read_only(const char *directory)
{
    if (APIRET rc = enter(CLEAR_READ_ONLY, directory))
        return rc;
    if (strlen(directory) > CCHMAXPATH - 1)
        return ERROR_FILENAME_EXCED_RANGE;
    Node *node;
    if (APIRET rc = resolve_entry(directory, &node))
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    if (!is_directory(node))
        return ERROR_PATH_NOT_FOUND;
    state.read_only_request = node;
    return NO_ERROR;
}

APIRET write_stdout(const char *data, size_t length)
{
    settle_read_only();
    state.output.append(data, length);
    return NO_ERROR;
}

ConsoleCharset console_charset()
{
    settle_read_only();
    return state.charset;
}
