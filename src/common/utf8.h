// What one character of the core's text is: names and lines are UTF-8.
#ifndef SKRUB_UTF8_H
#define SKRUB_UTF8_H

#include <stddef.h>

/// Bytes of the well-formed UTF-8 sequence at s (no overlong forms, no
/// surrogates, nothing past U+10FFFF), of the left bytes there; 0 when
/// there is none.
size_t utf8_length(const unsigned char *s, size_t left);

#endif
