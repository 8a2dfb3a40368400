#include "fake_platform.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "driver/driver.h"
#include "platform/listing_core.h"
#include "platform/read_only_request.h"
#include "platform/reason.h"

using namespace listing_core;

namespace fake {
namespace {

struct Node {
    std::string name;
    ULONG attributes = FILE_NORMAL;
    bool in_use = false;
    std::string keep_reason;          // the host's own, for query_keep_reason
    bool would_go = false;            // a dry run's removal: absent to the calls
    bool read_only_would_go = false;  // a dry run's clear: listed without the mark
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

struct Drive {
    std::unique_ptr<Node> root;
    std::string current_dir;
    std::vector<AllocInfo> readings;
    size_t next_reading = 0;
};

// A search in a slot of listing_core's table; the head holds its prefix,
// mask and the name returned last.
struct Listing {
    ListingHead head;
    Node *directory;
    std::vector<std::string> names;  // taken when the search starts
    size_t next;
    Node *last_node;  // what the last name named then; null for "." and ".."
};

const size_t MAX_LISTINGS = 256;
Listing listings[MAX_LISTINGS];
APIRET read_next(size_t slot);
void let_go(size_t slot);
SlotTable table = {&listings[0].head, sizeof(Listing), MAX_LISTINGS, read_next, let_go, {}, 0};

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
    Node *read_only_request = nullptr;  // the directory clear_read_only named
    std::vector<Failure> failures;
    std::vector<std::string> deleted, removed, calls;
    std::string output, errors;
    std::string unseen;        // why what is in use cannot be seen; "" when it can
    bool kept_unseen = false;  // something stayed for that
    ConsoleCharset charset = CONSOLE_ASCII;
    bool dry_run = false;
    bool fixture_view = false;  // the fixtures see what a dry run left
};

State state;

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool is_directory(const Node *node) { return (node->attributes & FILE_DIRECTORY) != 0; }

// Whether the calls see the entry: not once a dry run would have removed it.
bool seen(const Node *node) { return !node->would_go || state.fixture_view; }

// The fixtures' functions look at the tree as it is, whatever a dry run said.
struct FixtureView {
    bool was = state.fixture_view;
    FixtureView() { state.fixture_view = true; }
    ~FixtureView() { state.fixture_view = was; }
};

// The word a listing gives.
ULONG listed_word(const Node *node)
{
    return node->read_only_would_go ? node->attributes & ~static_cast<ULONG>(FILE_READONLY)
                                    : node->attributes;
}

Node *exact_child(Node *directory, const std::string &name)
{
    for (auto &c : directory->children)
        if (c->name == name && seen(c.get()))
            return c.get();
    return nullptr;
}

// The entry of that name, spelt so if there is one (the name a listing
// gave), else one whose name differs only in case.
Node *child(Node *directory, const std::string &name)
{
    if (Node *exact = exact_child(directory, name))
        return exact;
    for (auto &c : directory->children)
        if (upper(c->name) == upper(name) && seen(c.get()))
            return c.get();
    return nullptr;
}

// More than one entry whose names differ only in case.
bool ambiguous(const Node *directory, const std::string &name)
{
    size_t matches = 0;
    for (auto &c : directory->children)
        if (upper(c->name) == upper(name) && seen(c.get()))
            matches++;
    return matches > 1;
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
// the drive's current directory; an empty component names nothing, and so
// does one that matches names differing only in case; as_spelt (the
// fixtures' own look), every name is taken exactly as spelt.
APIRET resolve(const std::string &path, Node **node, Drive **drive_out = nullptr,
               bool as_spelt = false)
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
            if (!as_spelt && ambiguous(at, part))
                return ERROR_PATH_NOT_FOUND;
            Node *next = as_spelt ? exact_child(at, part) : child(at, part);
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
                                  "DosDeleteDir",        "clear_read_only",    "begin_dry_run",
                                  "query_kept_unseen",   "query_keep_reason"};
    return names[call];
}

bool is_plain_file(const Node *node)
{
    return (node->attributes & (FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM)) == 0;
}

// Records the call and returns the code of an injected failure, or 0. A
// pending read-only request is settled first, whatever the call: the
// host's listing of the directory clears as it reads, which here comes to
// the same.
APIRET enter(Call call, const std::string &path = "")
{
    PendingClear guard;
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
    FixtureView view;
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
    FixtureView view;
    Node *node = nullptr;
    if (resolve(path, &node) != NO_ERROR)
        throw std::runtime_error("fake platform: no such entry " + path);
    return node;
}

// Takes the next name of the listing that is still there and that the
// mask lets through.
APIRET read_next(size_t slot)
{
    Listing &listing = listings[slot];
    while (listing.next < listing.names.size()) {
        const std::string &name = listing.names[listing.next++];
        Node *node = nullptr;
        ULONG attributes = FILE_DIRECTORY;
        if (name != "." && name != "..") {
            node = child(listing.directory, name);
            if (node == nullptr)
                continue;
            attributes = listed_word(node);
        }
        if (!mask_admits(listing.head.mask, attributes))
            continue;
        const std::string &last = node != nullptr ? node->name : name;
        if (!set_last_entry(listing.head, last.c_str(), last.size(), attributes))
            continue;
        listing.last_node = node;
        return NO_ERROR;
    }
    return ERROR_NO_MORE_FILES;
}

void let_go(size_t slot) { listings[slot].names.clear(); }

// The spelling rule: a path spelled exactly as an open listing's prefix and
// its last entry's name names what is under that name in the listing's
// directory, wherever that directory has gone since. The newest listing
// wins; null when it is none, or its last entry is "." or "..".
Listing *listing_for_entry(const std::string &path)
{
    size_t slot = slot_for_entry(table, path.c_str(), path.size());
    if (slot == NO_SLOT || listings[slot].last_node == nullptr)
        return nullptr;
    return &listings[slot];
}

// resolve, with the spelling rule first.
APIRET resolve_entry(const std::string &path, Node **node)
{
    if (Listing *l = listing_for_entry(path)) {
        *node = child(l->directory, l->head.name);
        return *node != nullptr ? NO_ERROR : ERROR_FILE_NOT_FOUND;
    }
    return resolve(path, node);
}

bool is_current_dir(const Node *node)
{
    for (auto &d : state.drives) {
        Node *current;
        Drive *drive = &d.second;
        std::string path = std::string(1, static_cast<char>(d.first + 64)) + ":\\" +
                           drive->current_dir;
        if (resolve(path, &current) == NO_ERROR && current == node)
            return true;
    }
    return false;
}

void remove_node(Node *node)
{
    auto &siblings = node->parent->children;
    siblings.erase(
        std::find_if(siblings.begin(), siblings.end(),
                     [node](const std::unique_ptr<Node> &c) { return c.get() == node; }));
}

}  // namespace

void reset()
{
    state = State();
    for (Listing &l : listings)
        l = Listing{};
    reset_slots(table);
    forget_read_only_request();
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
void set_in_use_unseen(const std::string &why) { state.unseen = why; }
void set_keep_reason(const std::string &path, const std::string &why)
{
    Node *node = must_resolve(path);
    node->keep_reason = why;
    node->attributes |= FILE_SYSTEM;
}

void rename(const std::string &from, const std::string &to)
{
    FixtureView view;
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
    FixtureView view;
    Node *node;
    return resolve(path, &node) == NO_ERROR;
}

bool exists_as_spelt(const std::string &path)
{
    FixtureView view;
    Node *node;
    return resolve(path, &node, nullptr, true) == NO_ERROR;
}

void add_case_twin(const std::string &path, ULONG attributes)
{
    FixtureView view;
    size_t cut = path.rfind('\\');
    Node *parent = nullptr;
    std::string parent_path = cut == 2 ? path.substr(0, 3) : path.substr(0, cut);
    if (resolve(parent_path, &parent, nullptr, true) != NO_ERROR || !is_directory(parent))
        throw std::runtime_error("fake platform: no directory for " + path);
    auto node = std::make_unique<Node>();
    node->name = path.substr(cut + 1);
    node->attributes = attributes;
    node->parent = parent;
    parent->children.push_back(std::move(node));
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

std::vector<std::string> tree()
{
    std::vector<std::string> lines;
    std::vector<const Node *> stack;
    for (auto &d : state.drives)
        stack.push_back(d.second.root.get());
    while (!stack.empty()) {
        const Node *node = stack.back();
        stack.pop_back();
        char word[16];
        snprintf(word, sizeof(word), " %02X%s", static_cast<unsigned>(node->attributes),
                 node->in_use ? " in use" : "");
        lines.push_back(full_path(node) + word);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    return lines;
}

const std::vector<std::string> &deleted() { return state.deleted; }
const std::vector<std::string> &removed() { return state.removed; }
const std::vector<std::string> &calls() { return state.calls; }
const std::string &output() { return state.output; }
const std::string &errors() { return state.errors; }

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

int open_handles() { return static_cast<int>(table.open_count); }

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
    size_t pattern_length;
    if (APIRET rc = path_length(pattern, &pattern_length))
        return rc;
    if (APIRET rc = check_find_first(pattern, handle, buffer, length, count, level))
        return rc;
    // "D\*.*" and "D\*" list D; "*.*" and "X:*.*" a current directory.
    size_t prefix_length;
    bool separated;
    if (!pattern_prefix(pattern, pattern_length, &prefix_length, &separated))
        return ERROR_FILE_NOT_FOUND;
    std::string prefix(pattern, prefix_length);
    std::string directory = separated ? prefix.substr(0, prefix.size() - 1) : prefix;
    // "X:\\*.*" holds an empty component and lists nothing.
    if (separated && !directory.empty() && directory.back() == '\\')
        return ERROR_PATH_NOT_FOUND;
    if (separated && (directory.empty() || (directory.size() == 2 && directory[1] == ':')))
        directory += "\\";
    Node *node;
    if (Listing *parent = separated ? listing_for_entry(directory) : nullptr) {
        // A subdirectory is entered only if it is still the one reported.
        node = child(parent->directory, parent->head.name);
        if (node != parent->last_node)
            return ERROR_PATH_NOT_FOUND;
    } else if (APIRET rc = resolve(directory, &node)) {
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    }
    if (!is_directory(node))
        return ERROR_PATH_NOT_FOUND;
    size_t slot = free_slot(table);
    if (slot == NO_SLOT)
        return ERROR_TOO_MANY_OPEN_FILES;
    Listing &listing = listings[slot];
    start_listing(listing.head, pattern, prefix_length, attribute_mask);
    listing.directory = node;
    listing.names.clear();
    listing.next = 0;
    listing.last_node = nullptr;
    if (node->parent != nullptr) {
        listing.names.push_back(".");
        listing.names.push_back("..");
    }
    for (auto &c : node->children)
        listing.names.push_back(c->name);
    return first_of_search(table, slot, buffer, handle, count);
}

APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count)
{
    // An injected failure ends the search as any other does.
    APIRET rc = enter(FIND_NEXT);
    size_t slot = slot_of(table, handle);
    if (rc == NO_ERROR || slot == NO_SLOT)
        return continue_search(table, handle, buffer, length, count);
    release(table, slot);
    return rc;
}

// Marks decide what the walk asks for; they never stop a deletion.
APIRET DosDelete(const char *path)
{
    size_t length;
    if (APIRET rc = enter(DELETE, path))
        return rc;
    if (APIRET rc = path_length(path, &length))
        return rc;
    Node *node;
    if (APIRET rc = resolve_entry(path, &node))
        return rc;
    if (is_directory(node))
        return ERROR_ACCESS_DENIED;
    if (node->in_use)
        return ERROR_SHARING_VIOLATION;
    if (!state.unseen.empty()) {
        state.kept_unseen = true;
        return ERROR_SHARING_VIOLATION;
    }
    if (state.dry_run) {
        node->would_go = true;
        return NO_ERROR;
    }
    state.deleted.push_back(full_path(node));
    remove_node(node);
    return NO_ERROR;
}

APIRET DosDeleteDir(const char *path)
{
    size_t length;
    if (APIRET rc = enter(DELETE_DIR, path))
        return rc;
    if (APIRET rc = path_length(path, &length))
        return rc;
    Node *node;
    if (APIRET rc = resolve_entry(path, &node))
        return rc;
    if (!is_directory(node))
        return ERROR_PATH_NOT_FOUND;
    if (node->parent == nullptr)
        return ERROR_ACCESS_DENIED;
    if (is_current_dir(node))
        return ERROR_CURRENT_DIRECTORY;
    for (auto &c : node->children)
        if (seen(c.get()))
            return ERROR_ACCESS_DENIED;
    if (!state.unseen.empty()) {
        state.kept_unseen = true;
        return ERROR_CURRENT_DIRECTORY;
    }
    if (state.dry_run) {
        node->would_go = true;
        return NO_ERROR;
    }
    state.removed.push_back(full_path(node));
    remove_node(node);
    return NO_ERROR;
}

void DosExit(ULONG, int32_t result)
{
    PendingClear guard;
    throw Exit{result};
}

// The request clear_read_only leaves, carried out at the entry of the next
// call: the marks go from plain files alone.
void listing_core::carry_out_read_only()
{
    Node *directory = state.read_only_request;
    state.read_only_request = nullptr;
    if (directory == nullptr)
        return;
    for (auto &c : directory->children) {
        if (!is_plain_file(c.get()) || !(c->attributes & FILE_READONLY))
            continue;
        if (!state.unseen.empty())
            state.kept_unseen = true;
        else if (state.dry_run)
            c->read_only_would_go = true;
        else
            c->attributes &= ~static_cast<ULONG>(FILE_READONLY);
    }
}

APIRET begin_dry_run()
{
    if (APIRET rc = enter(BEGIN_DRY_RUN))
        return rc;
    state.dry_run = true;
    return NO_ERROR;
}

// Only asks (see carry_out_read_only).
APIRET clear_read_only(const char *directory)
{
    size_t length;
    if (APIRET rc = enter(CLEAR_READ_ONLY, directory))
        return rc;
    if (APIRET rc = path_length(directory, &length))
        return rc;
    Node *node;
    if (APIRET rc = resolve_entry(directory, &node))
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    if (!is_directory(node))
        return ERROR_PATH_NOT_FOUND;
    state.read_only_request = node;
    mark_read_only_pending();
    return NO_ERROR;
}

APIRET write_stdout(const char *data, size_t length)
{
    PendingClear guard;
    state.output.append(data, length);
    return NO_ERROR;
}

APIRET write_stderr(const char *data, size_t length)
{
    PendingClear guard;
    state.errors.append(data, length);
    return NO_ERROR;
}

APIRET query_keep_reason(const char *path, char *why, ULONG length)
{
    if (APIRET rc = enter(QUERY_KEEP_REASON, path == nullptr ? "" : path))
        return rc;
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    Node *node;
    std::string text;
    if (resolve_entry(path, &node) == NO_ERROR)
        text = node->keep_reason;
    return give_reason(text.c_str(), why, length);
}

APIRET query_kept_unseen(char *why, ULONG length)
{
    if (APIRET rc = enter(QUERY_KEPT_UNSEEN))
        return rc;
    return give_reason(state.kept_unseen ? state.unseen.c_str() : "", why, length);
}

ConsoleCharset console_charset()
{
    PendingClear guard;
    return state.charset;
}
