// append-lines FILE LETTER COUNT LENGTH: once FILE.go exists, appends COUNT lines of LENGTH bytes
// (LETTER repeated, then a line feed) to FILE through the program's own append. Two of these
// at once show whether a line of one ever lands inside a line of the other.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/os_files.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: append-lines FILE LETTER COUNT LENGTH\n");
        return 2;
    }
    const std::string file = argv[1];
    const int count = std::atoi(argv[3]);
    const std::string line = std::string(static_cast<size_t>(std::atoi(argv[4])) - 1, argv[2][0]) + "\n";
    // Both start together, so that their writes overlap.
    while (GetFileAttributesA((file + ".go").c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(1);
    for (int i = 0; i < count; ++i) {
        AppendResult r = appendWhole(file, line);
        if (!r.opened || r.error != 0) {
            std::fprintf(stderr, "append-lines: line %d: opened %d, error %d\n", i, r.opened, r.error);
            return 1;
        }
    }
    return 0;
}
