// Builds the slice list of a stack as a stack-reading program does and
// prints it: "count width height bits" on one line, then one path a line.
// With a third argument every output is null; the list is then built a
// second time for its count, and both lists must agree.
#include "imagefile/imagefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void FreeList(SlicePaths list, int n)
{
    for (int i = 0; i < n; i++)
        std::free(list[i]);
    std::free(list);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        Error("usage : slicelist DIR NF {null}");
    int n = 0;
    if (argc == 4) {
        SlicePaths bare = CheckSliceImages_Float(argv[1], argv[2], nullptr, nullptr, nullptr, nullptr);
        SlicePaths list = CheckSliceImages_Float(argv[1], argv[2], nullptr, nullptr, &n, nullptr);
        for (int i = 0; i < n; i++) {
            if (std::strcmp(bare[i], list[i]) != 0)
                Error("lists differ");
            std::printf("%s\n", bare[i]);
        }
        FreeList(bare, n);
        FreeList(list, n);
        return 0;
    }
    int w = -1, h = -1, b = -1;
    SlicePaths list = CheckSliceImages_Float(argv[1], argv[2], &w, &h, &n, &b);
    std::printf("%d\t%d\t%d\t%d\n", n, w, h, b);
    for (int i = 0; i < n; i++)
        std::printf("%s\n", list[i]);
    FreeList(list, n);
    return 0;
}
