// Any text through the attribute-code output, and any screen file through
// the file display.
#include <vector>

#include "fuzz_support.h"
#include "terminal/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_scratch_dir();
    fuzz_reset_console();
    // The first byte picks the terminal: colour, monochrome, and screen rows.
    if (size > 0) {
        gw_session.color_enabled = (data[0] & 1) != 0;
        gw_session.screen_rows = uint8_t(data[0] >> 1);
    }
    std::vector<char> text(data, data + size);
    text.push_back(0);
    emit_text(text.data());
    emit_buffer(text.data());
    emit_menu_line(text.data());
    if (gw_term.capture_index > LINE_CAPTURE_SIZE) std::abort();
    fuzz_write_file("SCREEN.SCR", data, size);
    show_text_file("SCREEN.SCR", (size & 1) != 0);
    return 0;
}
