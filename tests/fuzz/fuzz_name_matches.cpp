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

// The characters of a part: each code point of well-formed UTF-8 (U+0000 to
// U+10FFFF but the surrogates, in its shortest form), and each other byte
// alone.
std::vector<std::string> characters(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
        uint32_t code = n == 1 ? c : c & (0x7F >> n);
        bool ok = n != 0 && i + n <= text.size();
        for (size_t k = 1; ok && k < n; k++) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            ok = (d & 0xC0) == 0x80;
            code = code << 6 | (d & 0x3F);
        }
        const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && code >= least[n] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        n = ok ? n : 1;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// A lone "*" takes anything. Otherwise the first "*" after the first
// character ends the pattern and takes any rest, none included; without one
// the lengths must agree. Before it "?" takes any one character and every
// other character, a leading "*" too, must be equal.
bool part(const std::string &name, const std::string &pattern)
{
    if (pattern == "*")
        return true;
    std::vector<std::string> s = characters(name), p = characters(pattern);
    size_t star = 1;
    while (star < p.size() && p[star] != "*")
        star++;
    if (star == p.size() ? s.size() != star : s.size() < star)
        return false;
    for (size_t i = 0; i < star; i++)
        if (p[i] != "?" && p[i] != s[i])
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
