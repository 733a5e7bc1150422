/*
 * Converts text to numbers through ReadInt, which moves its pointer only on success, so ScanInts
 * can call it repeatedly along one text.
 */
#include "imagefile/numtext.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one integer at *p; on success advances *p past it.
bool ReadInt(const char **p, int *value)
{
    const char *s = *p;
    while (IsSpace(*s))
        s++;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    if (!IsDigit(*s))
        return false;
    long long v = 0;
    // Digits past the range are consumed but not added, so v stays below 10 * INT_MAX + 10 and
    // cannot overflow long long.
    for (; IsDigit(*s); s++)
        if (v <= INT_MAX)
            v = v * 10 + (*s - '0');
    v = negative ? -v : v;
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    *p = s;
    return true;
}

} // namespace

int ArgInt(const char *text)
{
    int v = 0;
    return ReadInt(&text, &v) ? v : 0;
}

double ArgReal(const char *text)
{
    return std::strtod(text, nullptr);
}

int ScanInts(const char *text, int *values, int max)
{
    int n = 0;
    // "12 -3x 4" with max 3 stores 12 and -3, stops at x and returns 2.
    while (n < max && ReadInt(&text, &values[n]))
        n++;
    return n;
}
