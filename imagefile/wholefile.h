// An output file that replaces an existing one whole or not at all.
#pragma once

#include <cstdint>
#include <cstdio>

// Creates path for binary writing. Where it names an existing regular file,
// through links too, the bytes go to a new file beside it that keeps the old
// one's permission bits; the old file stays until CloseOutput puts the new
// one in its place. A new path, or one that is no regular file, is written
// directly. Null when the file cannot be created, or the existing one could
// not be written. reserve is the least the file will hold. A file-size
// limit makes a write fail rather than end the process, and SIGINT, SIGTERM
// and SIGHUP remove an unfinished new file.
std::FILE *CreateOutput(const char *path, std::uint64_t reserve);

// Closes a file from CreateOutput; ok tells whether every write arrived.
// False when the file was not stored: a new file beside an old one is then
// removed, and the old one is as it was.
bool CloseOutput(std::FILE *f, bool ok);
