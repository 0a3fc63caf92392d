// CHAIN.TXT as a host might write it, or worse, read through the session load:
// the node directory holds nothing else, so the CHAIN.TXT is taken, with
// the node from the command line.
#include "fuzz_support.h"
#include "startup/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dir = fuzz_scratch_dir();
    fuzz_reset_console();
    fuzz_write_file("CHAIN.TXT", data, size);
    gw_session.node_dir = dir + "/";
    gw_options.node = 3; // CHAIN.TXT names none: as --node 3 gives it
    load_host_session();
    if (gw_session.node_file >= 0) close(gw_session.node_file);
    return 0;
}
