/*
 * Turns a file name pattern and an image index into a name by walking the pattern once, copying
 * text and rebuilding its single integer conversion piece by piece, so that snprintf sees only a
 * vetted format. CheckNamePattern runs the same expansion to find the reason for a refusal, and
 * must come before ExpandNamePattern, which ignores that result.
 */
#include "convert/name_pattern.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int MaxName = 2047;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a run of digits; false when its value exceeds MaxName.
bool Digits(const char *&p, std::string &spec)
{
    long value = 0;
    for (; IsDigit(*p); p++) {
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps value at 20479 or less, so a long run of digits cannot
        // overflow it.
        if (value > MaxName)
            return false;
        spec += *p;
    }
    return true;
}

// Expands pattern with index into out; null on success, else the reason.
const char *Expand(const char *pattern, int index, std::string &out)
{
    out.clear();
    bool converted = false;
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p++;
            continue;
        }
        if (converted)
            return "more than one conversion in TIFF_format.";
        std::string spec = "%";
        for (p++; *p != '\0' && std::strchr("-+ #0", *p) != nullptr; p++)
            spec += *p;
        if (!Digits(p, spec))
            return "too long image file name.";
        if (*p == '.') {
            spec += *p++;
            if (!Digits(p, spec))
                return "too long image file name.";
        }
        // strchr also finds the terminating zero, so the end of the pattern is tested first.
        if (*p == '\0' || std::strchr("diouxX", *p) == nullptr)
            return "bad conversion in TIFF_format.";
        spec += *p;
        char number[2 * MaxName + 64];
        std::snprintf(number, sizeof number, spec.c_str(), index);
        out += number;
        converted = true;
    }
    return out.size() > MaxName ? "too long image file name." : nullptr;
}

} // namespace

const char *CheckNamePattern(const char *pattern, int lastIndex)
{
    std::string name;
    if (const char *why = Expand(pattern, 0, name))
        return why;
    // A larger index never gives a shorter name, so the last one bounds the length of all.
    return Expand(pattern, lastIndex, name);
}

void ExpandNamePattern(const char *pattern, int index, char (&name)[2048])
{
    std::string text;
    Expand(pattern, index, text);
    std::snprintf(name, sizeof name, "%s", text.c_str());
}
