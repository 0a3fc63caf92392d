// GWICK.CFG of any bytes, and the trimming of any line.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "startup/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_scratch_dir();
    fuzz_reset_console();
    fuzz_write_file("GWICK.CFG", data, size);
    load_config_lines();
    load_settings();
    for (int i = 0; i < CONFIG_SLOTS; ++i)
        if (std::strlen(config_line(i)) > 80) std::abort();
    std::vector<char> line(data, data + size);
    // The fuzzer's bytes carry no terminator, so one is added for the in-place trim; with size 0
    // the vector still holds an empty string to point at.
    line.push_back(0);
    trim_config_line(line.data());
    return 0;
}
