// name_matches against a matcher written from the pattern rules.
// Input: the file name, a NUL, the kill pattern.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <stdio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "removal/removal.h"

namespace {

// The pieces between dots; runs of dots and dots at either end cut nothing.
std::vector<std::string> pieces(const std::string &text)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c != '.')
            out.back() += c;
        else if (!out.back().empty())
            out.emplace_back();
    }
    if (out.back().empty())
        out.pop_back();
    return out;
}

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A lone "*" takes anything. Otherwise the first "*" after the first
// character ends the pattern and takes any rest, none included; without one
// the lengths must agree. Before it "?" takes any one character and every
// other character, a leading "*" too, must be equal.
bool part(const std::string &s, const std::string &p)
{
    if (p == "*")
        return true;
    size_t star = p.find('*', 1);
    size_t head = star == std::string::npos ? p.size() : star;
    if (star == std::string::npos ? s.size() != head : s.size() < head)
        return false;
    for (size_t i = 0; i < head; i++)
        if (p[i] != '?' && p[i] != s[i])
            return false;
    return true;
}

bool reference(const std::string &name, const std::string &pattern)
{
    std::vector<std::string> n = pieces(upper(name)), p = pieces(upper(pattern));
    return n.size() >= 2 && p.size() >= 2 && part(n[0], p[0]) && part(n[1], p[1]);
}

// Exactly sized heap copies, so a read past the terminator is caught.
std::vector<char> c_string(const std::string &s)
{
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const char *nul = static_cast<const char *>(memchr(text, 0, size));
    std::string name(text, nul != nullptr ? static_cast<size_t>(nul - text) : size);
    std::string pattern;
    if (nul != nullptr)
        pattern.assign(nul + 1, strnlen(nul + 1, size - name.size() - 1));

    std::vector<char> n = c_string(name), p = c_string(pattern);
    bool got = name_matches(n.data(), p.data());
    bool want = reference(name, pattern);
    // A listing's names are at most 255 characters; a longer name may be
    // refused but must never match wrongly.
    if (name.size() <= 255 ? got != want : got && !want) {
        fprintf(stderr, "name_matches(\"%s\", \"%s\") is %d, expected %d\n", name.c_str(),
                pattern.c_str(), got, want);
        abort();
    }
    return 0;
}
