// The help box's key table and the explorer's --help and --version.
#include "app/help_text.h"

#include <cstdio>
#include <string>

#include "app/start_view.h"
#include "output/view_list.h"
#include "version.h"


namespace {

// Text goes to standard output through printf without checking a result here; the caller tests the
// stream once everything has been printed.
void printUsage() {
    std::printf(
        "Usage: orbelin [--help | --version | FILE | FILE:N]\n"
        "Orbelin, a fast fractal explorer: the Julia set of z^2 + c, the Mandelbrot set and the\n"
        "Newton fractal of z^3 - 1, in one full-screen window on the X display ($DISPLAY).\n"
        "\n"
        "Options:\n"
        "  --help     print this help and exit\n"
        "  --version  print the version and exit\n"
        "  FILE       start at the view in FILE: a PNG written by Orbelin (a screenshot or an\n"
        "             orbelin-render picture) or a view text file. A file of views, one a line\n"
        "             such as saved-views.txt, gives its last view, FILE:N view N (blank lines\n"
        "             are no views). The other fractals start as usual.\n"
        "\n"
        "Keys and mouse:\n");
    // The box's table, indented as the options are.
    std::string keys = std::string("  ") + helpKeys();
    // Each line after the first gets its two spaces right behind its newline. The search resumes
    // at at + 3, past the newline and both spaces, so an empty line's own newline is still found.
    // With "  a\nb\nc" the newline at 3 puts spaces at 4 and 5, and the search goes on from 6, the
    // b.
    for (size_t at = keys.find('\n'); at != std::string::npos; at = keys.find('\n', at + 3)) keys.insert(at + 1, "  ");
    std::printf("%s\n", keys.c_str());
    std::printf(
        "\n"
        "Files:\n"
        "  F2 appends the view to saved.txt and its full-precision text to saved-views.txt, and\n"
        "  saves the window as screenshots/Screen_YYYYmmdd_HHMMSS.png, all in the working\n"
        "  directory. The PNG holds the exact view: orbelin-render --from-png renders it again\n"
        "  at any size, and orbelin FILE starts there.\n");
}

}  // namespace

int explorerCommandLine(int argc, const char* const* argv, std::string* failure) {
    // Also covers an argc of 0, so argv[1] is read only when it exists.
    if (argc < 2) return -1;
    std::string arg = argv[1];
    // Tested before the first argument is looked at: --help followed by anything else prints no
    // help and gives 2.
    if (argc > 2) {
        std::fprintf(stderr, "orbelin: takes at most one option, not '%s' after '%s' (see --help)\n",
                     printable(argv[2]).c_str(), printable(argv[1]).c_str());
        return 2;
    }
    if (arg == "--help" || arg == "-h") {
        printUsage();
    } else if (arg == "--version") {
        std::printf("orbelin %s\n", kOrbelinVersion);
    } else if (!arg.empty() && arg[0] != '-') {
        ViewRecord v;
        // An empty string means the view was read; otherwise it is the reason.
        std::string why = loadViewArgument(arg, v);
        if (why.empty()) {
            // Reached only after a successful load, so a file that fails leaves the start state as
            // it was.
            startAtView(v);
            return -1;
        }
        // Never a start at a wrong place.
        const std::string shown = printable(why);
        std::fprintf(stderr, "orbelin: %s\n", shown.c_str());
        if (failure) *failure = shown;
        return 2;
    } else {
        // An empty argument ends up here too, shown as ''.
        std::fprintf(stderr, "orbelin: unknown option '%s' (see --help)\n", printable(argv[1]).c_str());
        return 2;
    }
    // A closed or full standard output must not pass for a printed help.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // printf may only fill a buffer, so a write error can first show at the flush; ferror
        // catches one that came earlier.
        std::fprintf(stderr, "orbelin: cannot write to standard output\n");
        return 2;
    }
    return 0;
}
