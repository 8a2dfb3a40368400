// host::parse_path on any text: what a parse that succeeds gives back, and
// which texts must be refused. Also the case folding components go through.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/host.h"

namespace {

void fail(const std::string &path, const char *what)
{
    fprintf(stderr, "parse_path(\"%s\"): %s\n", path.c_str(), what);
    abort();
}

// Whether the text, past its drive, holds an empty component: "" alone,
// "\\" anywhere, or a "\" at the end after something. "C:" and "\" name the
// root.
bool has_empty_component(const std::string &rest, bool drive)
{
    if (rest.empty())
        return !drive;
    std::string tail = rest[0] == '\\' ? rest.substr(1) : rest;
    if (tail.empty())
        return false;
    std::string piece;
    for (char c : tail + '\\') {
        if (c != '\\') {
            piece += c;
        } else if (piece.empty()) {
            return true;
        } else {
            piece.clear();
        }
    }
    return false;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c & ~0x20) : c; }

bool folded_equal(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> buffer(data, data + size);
    buffer.push_back('\0');
    const char *text = buffer.data();
    std::string path(text);

    host::PathParts parts;
    memset(&parts, 0xA5, sizeof(parts));
    APIRET rc = host::parse_path(text, &parts);

    bool drive = path.size() >= 2 && path[1] == ':';
    std::string rest = drive ? path.substr(2) : path;
    bool refused = path.size() > host::MAX_PATH_CHARS ||
                   (drive && path[0] != 'C' && path[0] != 'c') ||
                   rest.find(':') != std::string::npos || has_empty_component(rest, drive);
    if (refused != (rc != NO_ERROR))
        fail(path, refused ? "accepted" : "refused");
    if (rc != NO_ERROR)
        return 0;

    if (parts.text != text)
        fail(path, "text is not the caller's");
    if (parts.absolute != (rest.empty() || rest[0] == '\\'))
        fail(path, "absolute is wrong");
    if (parts.count > host::MAX_COMPONENTS || parts.count > (path.size() + 1) / 2)
        fail(path, "too many components");
    // The components are those of the text after the drive and the root,
    // "." dropped and each ".." taking the one before it away: at the root
    // it stays there, and a relative path keeps its leading ones; one
    // shortened to nothing is ".".
    const size_t from = (drive ? 2 : 0) + (parts.absolute && !rest.empty() ? 1 : 0);
    std::vector<std::string> expected;
    {
        std::string piece;
        for (size_t k = from; k <= path.size(); k++) {
            if (k < path.size() && path[k] != '\\') {
                piece += path[k];
                continue;
            }
            if (piece == ".." && !expected.empty() && expected.back() != "..")
                expected.pop_back();
            else if (!piece.empty() && piece != "." && !(piece == ".." && parts.absolute))
                expected.push_back(piece);
            piece.clear();
        }
        if (!parts.absolute && expected.empty())
            expected.push_back(".");
    }
    std::vector<std::string> components;
    for (size_t i = 0; i < parts.count; i++) {
        size_t offset = parts.offset[i], length = parts.length[i];
        // Each starts where a component of the text starts, in their order.
        if (length == 0 || offset + length > path.size() ||
            (offset != from && (offset < from || path[offset - 1] != '\\')) ||
            (i > 0 && offset <= parts.offset[i - 1]))
            fail(path, "component out of place");
        std::string c = path.substr(offset, length);
        if (c.find('\\') != std::string::npos || c.find(':') != std::string::npos)
            fail(path, "separator inside a component");
        if (host::is_dot(parts, i) != (c == ".") || host::is_dotdot(parts, i) != (c == ".."))
            fail(path, "dot component misread");
        components.push_back(c);
    }
    if (components != expected)
        fail(path, "components are not the text shortened");

    for (size_t i = 0; i < components.size(); i++) {
        // Flipping 0x20 in one byte keeps the name only where it is a letter.
        const std::string &a = components[i];
        for (size_t k = 0; k < a.size(); k++) {
            std::string b = a;
            b[k] = static_cast<char>(b[k] ^ 0x20);
            bool letter = (a[k] >= 'a' && a[k] <= 'z') || (a[k] >= 'A' && a[k] <= 'Z');
            if (host::same_name_folded(a.data(), a.size(), b.data(), b.size()) != letter)
                fail(path, "case folding of one byte");
        }
        if (i + 1 == components.size())
            break;
        const std::string &b = components[i + 1];
        if (host::same_name_folded(a.data(), a.size(), b.data(), b.size()) != folded_equal(a, b))
            fail(path, "case folding of two components");
    }
    return 0;
}
