// XTRN.DAT and INTRSBBS.DAT as the host might write them, or worse.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dir = fuzz_scratch_dir();
    fuzz_reset_console();
    // The first byte chooses whether an INTRSBBS.DAT is left beside it.
    bool with_override = size > 0 && (data[0] & 1);
    fuzz_write_file("XTRN.DAT", data, size);
    if (with_override)
        fuzz_write_file("INTRSBBS.DAT", data, size > 40 ? 40 : size);
    else
        unlink("INTRSBBS.DAT");
    gw_session.node_dir = dir + "/";
    load_host_session();
    if (gw_session.node_file >= 0) close(gw_session.node_file);
    return 0;
}
