// DORINFO3.DEF as a host might write it, or worse, read through the session load:
// the node directory holds nothing else, so the DORINFO3.DEF is taken.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dir = fuzz_scratch_dir();
    fuzz_reset_console();
    fuzz_write_file("DORINFO3.DEF", data, size);
    gw_session.node_dir = dir + "/";
    load_host_session();
    if (gw_session.node_file >= 0) close(gw_session.node_file);
    return 0;
}
