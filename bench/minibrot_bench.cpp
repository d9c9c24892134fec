// The minibrot search, one core: each view's search from its centre with Newton's derivative at a
// quarter of the precision (the program's) and at the full precision (the textbook method), in
// turn, rounds alternating. Prints min and median of each and their ratio.
//   build/bench/minibrot_bench [ROUNDS] [VIEW_FILE...]   (default: bench/minibrot-*.view and the docs' 1e1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/deep/minibrot.h"
#include "view/deep_view.h"

namespace {

// The steady clock never steps backwards, so differences between two readings are valid times; a
// single reading means nothing by itself.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// An empty string from parseViewText means success. A file that cannot be opened reads as empty
// text and goes to the parser like any other.
bool readView(const std::string& path, ViewRecord& v) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string line = text.str();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string why = parseViewText(line, v);
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return why.empty();
}

// Sorts its own copy, so the caller's order stays. An even count takes the upper middle: of 4
// values, index 2. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // At least one round, even when atoi returns 0, so the minima and medians below have a sample.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // With argc 1 or 2 both ends meet and the list is empty; with argc 4 it holds argv[2] and
    // argv[3].
    std::vector<std::string> files(argv + std::min(argc, 2), argv + argc);
    if (files.empty())
        files = {ORBELIN_BENCH_DIR "/minibrot-1e300.view", ORBELIN_BENCH_DIR "/minibrot-press.view",
                 ORBELIN_DOCS_DIR "/deep-1e1000.view", ORBELIN_BENCH_DIR "/minibrot-70889.view"};
    std::printf("%-22s %7s %11s %11s %11s %11s %7s\n", "view", "period", "min", "median", "textbook min",
                "median", "ratio");
    for (const std::string& file : files) {
        ViewRecord v;
        if (!readView(file, v)) return 2;
        const BigFloat x = v.deep ? v.deep->centerX : fromDouble(v.params.centerX, 64);
        const BigFloat y = v.deep ? v.deep->centerY : fromDouble(v.params.centerY, 64);
        // Built once per view, outside the timed span; only textbookNewton changes between runs.
        MinibrotSearch s = minibrotSearchAt(v, x, y);
        std::vector<double> ours, textbook;
        int64_t period = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int which = 0; which < 2; ++which) {
                s.textbookNewton = which == 1;
                double t0 = now();
                MinibrotResult m = findMinibrot(s);
                double t = now() - t0;
                if (m.end != MinibrotEnd::Found) {
                    std::fprintf(stderr, "%s: %s\n", file.c_str(), m.why.c_str());
                    return 1;
                }
                // Zero means no period yet. Every later run, by either method, must find the same
                // one, or the times would compare different results.
                if (period && m.period != period) {
                    std::fprintf(stderr, "%s: periods differ: %lld and %lld\n", file.c_str(),
                                 static_cast<long long>(period), static_cast<long long>(m.period));
                    return 1;
                }
                period = m.period;
                (which ? textbook : ours).push_back(t);
            }
        }
        // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
        std::string name = file.substr(file.find_last_of('/') + 1);
        // The ratio is textbook over ours: medians of 300 ms and 150 ms print 2.00x.
        std::printf("%-22s %7lld %9.1f ms %9.1f ms %9.1f ms %9.1f ms %6.2fx\n", name.c_str(),
                    static_cast<long long>(period), 1e3 * *std::min_element(ours.begin(), ours.end()),
                    1e3 * median(ours), 1e3 * *std::min_element(textbook.begin(), textbook.end()),
                    1e3 * median(textbook), median(textbook) / median(ours));
    }
    return 0;
}
