#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "imagefile/wholefile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

namespace {

constexpr std::size_t DirMax = 2046;  // directory argument, leaves room for "/" and NUL
constexpr std::size_t LineMax = 2046; // name-file line before its line feed
constexpr std::size_t NameMax = 2047; // one name of an inline list

char Directory[2048];
std::size_t DirLen;
int nx, ny, bps;

using Comparator = int (*)(const void *, const void *);

[[noreturn]] void Error(const char *name, const char *message)
{
    FileError(name, message);
}

SlicePaths Alloc(int n)
{
    auto list = static_cast<SlicePaths>(std::malloc(static_cast<std::size_t>(n) * sizeof(char *)));
    if (!list)
        Error(Directory, "no memory for paths");
    return list;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Finds the next token at or after *text; false when none is left.
// A NUL ends the text, so a NUL inside a name-file line ends its name.
bool NextToken(const char **text, std::size_t *length)
{
    const char *s = *text;
    while (IsSpace(*s))
        s++;
    std::size_t n = 0;
    while (s[n] && !IsSpace(s[n]))
        n++;
    *text = s;
    *length = n;
    return n > 0;
}

// One more name for a list; the counter is an int because callers index with one.
void CountName(int *count, const char *what)
{
    if (*count == INT_MAX)
        Error(what, "too many image file names");
    ++*count;
}

// Builds the path of one name, validates its image and stores it as entry i.
void List(SlicePaths list, int i, const char *name, std::size_t length)
{
    char *path = static_cast<char *>(std::malloc(DirLen + length + 1));
    if (!path)
        Error(Directory, "no memory for path");
    std::memcpy(path, Directory, DirLen);
    std::memcpy(path + DirLen, name, length);
    path[DirLen + length] = '\0';
    int w = 0, h = 0;
    const int b = ReadImageFile_Float(path, &w, &h, nullptr, nullptr);
    if (nx < w)
        nx = w;
    if (ny < h)
        ny = h;
    if (bps < b)
        bps = b;
    list[i] = path;
}

// Reads one line, keeping at most LineMax + 1 bytes of it so that a longer
// line still shows as too long. A too long line stops at its LineMax + 1st
// byte, so a pipe sending a line that never ends cannot stall the run; the
// rest of a line that is skipped for its NUL first byte is consumed. False
// at the end of the file.
bool ReadLine(std::FILE *f, char (&line)[2048], std::size_t *length)
{
    std::size_t n = 0;
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') {
        if (n <= LineMax)
            line[n++] = static_cast<char>(c);
        if (n > LineMax && line[0] != '\0')
            break;
    }
    line[n] = '\0';
    *length = n;
    return n > 0 || c == '\n';
}

// The next line of a name file that holds a name; false at the end of the file.
bool NextNameLine(std::FILE *f, const char *nameFile, char (&line)[2048],
                  const char **name, std::size_t *length)
{
    std::size_t n;
    while (ReadLine(f, line, &n)) {
        if (line[0] == '\0')
            continue;
        if (n > LineMax)
            Error(nameFile, "too long line");
        *name = line;
        if (NextToken(name, length))
            return true;
    }
    return false;
}

SlicePaths FromNameFile(const char *nameFile, int *count)
{
    std::FILE *f = OpenFileIn(nameFile);
    if (!f)
        Error(nameFile, "name file not open");
    char line[2048];
    const char *name;
    std::size_t length;
    int n = 0;
    while (NextNameLine(f, nameFile, line, &name, &length))
        CountName(&n, nameFile);
    if (n == 0)
        Error(nameFile, "no image file name");
    SlicePaths list = Alloc(n);
    std::rewind(f);
    int listed = 0;
    while (listed < n && NextNameLine(f, nameFile, line, &name, &length))
        List(list, listed++, name, length);
    if (listed < n)
        Error(nameFile, "missing image file name");
    std::fclose(f);
    *count = n;
    return list;
}

SlicePaths FromInlineList(const char *text, int *count)
{
    const char *p = text;
    std::size_t length;
    int n = 0;
    for (; NextToken(&p, &length); p += length) {
        if (length > NameMax)
            Error(text, "too long image file name");
        CountName(&n, text);
    }
    if (n == 0)
        Error(text, "no image file name");
    SlicePaths list = Alloc(n);
    p = text;
    for (int i = 0; i < n; i++, p += length) {
        if (!NextToken(&p, &length))
            Error(text, "missing image file name");
        List(list, i, p, length);
    }
    *count = n;
    return list;
}

// "." and "..", and a new image that an in-place run has not yet put in
// place (or that a killed run left): none of them is an image of the stack.
bool IsSkipped(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || IsUnfinishedName(name);
}

SlicePaths FromDirectory(const char *directory, int *count)
{
    DIR *dir = opendir(directory);
    if (!dir)
        Error(directory, "directory not open");
    int n = 0;
    while (const dirent *e = readdir(dir))
        if (!IsSkipped(e->d_name))
            CountName(&n, directory);
    if (n == 0)
        Error(directory, "no image file name");
    SlicePaths list = Alloc(n);
    rewinddir(dir);
    int listed = 0;
    while (listed < n) {
        const dirent *e = readdir(dir);
        if (!e)
            break;
        if (!IsSkipped(e->d_name))
            List(list, listed++, e->d_name, std::strlen(e->d_name));
    }
    if (listed < n)
        Error(directory, "missing image file name");
    closedir(dir);
    *count = n;
    return list;
}

const char *FileName(const void *element)
{
    return *static_cast<char *const *>(element) + DirLen;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

const char *SkipDigits(const char *s)
{
    while (IsDigit(*s))
        s++;
    return s;
}

// The number of a file name: the decimal real that starts at its first
// sign or digit. Only sign, digits, point and exponent count, so no word
// (inf, nan) and no hexadecimal form can make the number; that keeps every
// number comparable.
bool FileNumber(const char *name, double *number)
{
    const char *start = name + std::strcspn(name, "+-0123456789");
    if (!*start)
        return false;
    const char *p = start;
    if (*p == '+' || *p == '-')
        p++;
    const char *end = SkipDigits(p);
    bool digits = end > p;
    if (*end == '.') {
        const char *frac = SkipDigits(end + 1);
        digits = digits || frac > end + 1;
        end = frac;
    }
    if (!digits)
        return false;
    if (*end == 'e' || *end == 'E') {
        const char *e = end + 1;
        if (*e == '+' || *e == '-')
            e++;
        if (IsDigit(*e))
            end = SkipDigits(e);
    }
    *number = std::strtod(std::string(start, end).c_str(), nullptr);
    return true;
}

int Normal(const void *a, const void *b)
{
    return std::strcmp(FileName(a), FileName(b));
}

int Reverse(const void *a, const void *b)
{
    return Normal(b, a);
}

// Equal numbers fall back to byte order, so every run lists a directory alike.
int Ascending(const void *a, const void *b)
{
    double x = 0, y = 0;
    const bool hasX = FileNumber(FileName(a), &x);
    const bool hasY = FileNumber(FileName(b), &y);
    if (hasX != hasY)
        return hasX ? 1 : -1;
    if (hasX && x != y)
        return x < y ? -1 : 1;
    return Normal(a, b);
}

int Descending(const void *a, const void *b)
{
    return Ascending(b, a);
}

// The comparator of a directory-mode argument ("-" or "--" and an option).
Comparator SortingOption(const char *nameFile)
{
    if (nameFile[1] == '\0')
        return Normal;
    const char first = nameFile[2];
    if (first == 'r' || first == 'n') {
        const char second = nameFile[3];
        if (second == '\0')
            return first == 'r' ? Reverse : Ascending;
        if (second == (first == 'r' ? 'n' : 'r'))
            return Descending;
    }
    Error(nameFile + 1, "unknown sorting option");
}

} // namespace

SlicePaths CheckSliceImages_Float(const char *directory, const char *nameFile,
                                  int *width, int *height, int *count, int *bits)
{
    const std::size_t length = std::strlen(directory);
    if (length > DirMax)
        Error(directory, "too long directory name");
    std::memcpy(Directory, directory, length);
    Directory[length] = '/';
    Directory[length + 1] = '\0';
    DirLen = length + 1;
    nx = ny = bps = 0;

    int n = 0;
    SlicePaths list;
    if (nameFile[0] != '-') {
        list = FromNameFile(nameFile, &n);
    } else if (nameFile[1] == '\0' || nameFile[1] == '-') {
        list = FromDirectory(directory, &n);
        std::qsort(list, static_cast<std::size_t>(n), sizeof(char *), SortingOption(nameFile));
    } else {
        list = FromInlineList(nameFile + 1, &n);
    }

    if (width)
        *width = nx;
    if (height)
        *height = ny;
    if (count)
        *count = n;
    if (bits)
        *bits = bps;
    return list;
}
