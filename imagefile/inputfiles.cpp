/*
 * Recognises a file by its device and inode numbers, so different paths or links to one file
 * compare equal. Inputs are counted under that pair, and an output that resolves to a counted one
 * ends the run. An output that does not exist yet has no identity and passes.
 */
#include "imagefile/inputfiles.h"
#include "imagefile/datafile.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

FileId IdOf(const struct stat &st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

bool FileIdOf(const char *path, FileId *id)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    *id = IdOf(st);
    return true;
}

bool OutputIdOf(const char *out, bool toStdout, FileId *id)
{
    if (!toStdout)
        return FileIdOf(out, id);
    struct stat st;
    // Descriptor 1 is examined directly, as a redirected output has no path here; a terminal or
    // pipe gives false.
    if (fstat(1, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = IdOf(st);
    return true;
}

void OutputIsInput(const char *out)
{
    FileError(out, "output is an input file");
}

void InputFiles::Add(const char *path)
{
    FileId id;
    if (FileIdOf(path, &id))
        Add(id);
}

std::uint64_t InputFiles::AddOpen(std::FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return 0;
    // The identity is added whatever the file type; only the returned size depends on it.
    Add(IdOf(st));
    return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void InputFiles::AddStack(const char *nameFile, const char *const *paths, int n)
{
    if (nameFile[0] != '-')
        Add(nameFile);
    for (int i = 0; i < n; i++)
        Add(paths[i]);
}

int InputFiles::Count(const FileId &id) const
{
    // A lookup with find adds no entry, unlike operator[]. An image listed twice gives 2.
    const auto it = count.find(id);
    return it == count.end() ? 0 : it->second;
}

void InputFiles::CheckOutput(const char *out, bool toStdout) const
{
    FileId id;
    if (OutputIdOf(out, toStdout, &id) && Count(id) > 0)
        OutputIsInput(out);
}

void CheckStackOutput(const char *out, bool toStdout, const char *nameFile, const char *const *paths, int n)
{
    FileId id;
    if (!OutputIdOf(out, toStdout, &id))
        return;
    InputFiles inputs;
    inputs.AddStack(nameFile, paths, n);
    if (inputs.Count(id) > 0)
        OutputIsInput(out);
}
