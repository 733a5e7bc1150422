#include "imagefile/imagefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

void Error(const char *message)
{
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::exit(1);
}

namespace {

// A program started with descriptor 0, 1 or 2 closed would give that number
// to the first file it opens, and its messages or results would land in
// that file. Every program links this file, so this runs before any main.
int OpenClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            std::_Exit(1);
    return 0;
}

const int standardDescriptors = OpenClosedStandardDescriptors();

} // namespace
