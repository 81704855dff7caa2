// Replays inputs through a fuzz target without libFuzzer, for the ordinary test suite: each
// file named on the command line (each file of a directory named) is one input. Each runs twice,
// and both runs must show the same: what one input leaves behind in the loader or the simulated
// PC must not reach the next, or findings would depend on the inputs before them. Programs run
// whatever words they name: these are known texts, not a fuzzer's.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void add_inputs(const std::string &path, std::vector<std::string> &inputs) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: no input %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        inputs.push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    std::vector<std::string> names;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(path + "/" + e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    inputs.insert(inputs.end(), names.begin(), names.end());
}

} // namespace

int main(int argc, char **argv) {
    fuzz::run_every_program();
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++)
        add_inputs(argv[i], inputs);
    for (const std::string &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::string input = bytes.str();
        std::printf("replay: %s (%zu bytes)\n", path.c_str(), input.size());
        std::fflush(stdout);
        std::string first;
        for (int run = 0; run < 2; run++) {
            (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.data()),
                                         input.size());
            if (run == 0) {
                first = fuzz::last_console();
            } else if (fuzz::last_console() != first) {
                std::printf("replay: the second run of %s showed something else: a run left "
                            "state behind\n--- first ---\n%s\n--- second ---\n%s\n",
                            path.c_str(), first.c_str(), fuzz::last_console().c_str());
                return 1;
            }
        }
    }
    std::printf("replay: %zu inputs, no finding\n", inputs.size());
    return 0;
}
