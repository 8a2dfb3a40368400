#ifndef SKRUB_PATH_H
#define SKRUB_PATH_H

#include "platform/platform.h"

/// Joins the pieces into out (CCHMAXPATH bytes); 0, or ERROR_FILENAME_EXCED_RANGE past 255 characters with out left empty.
APIRET path_join(char *out, const char *a, const char *b, const char *c = "", const char *d = "");

/// Upper-cases a to z in place; every other byte stays.
void upper_case(char *text);

#endif
