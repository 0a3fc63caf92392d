// A sentence file of any bytes: the index build, fetching every sentence,
// and drawing phrases from it onto a small board.
#include <cstring>

#include "fuzz_support.h"
#include "game/phrase_lists.h"
#include "game/phrase_table.h"
#include "game/sentences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_scratch_dir();
    fuzz_reset_console();
    fuzz_write_file("GWSOURCE.TXT", data, size);
    unlink("GWINDEX.GAM");
    unlink("GWGLIMMR.GAM");
    if (open_game_data(4)) {
        char text[256];
        int count = sentence_count();
        for (int n = 1; n <= count && n <= 64; ++n)
            if (fetch_sentence(n, text, 255) > 255 || std::strlen(text) > 255) std::abort();
        for (int i = 0; i < 5; ++i) {
            int slot = draw_new_phrase();
            if (slot <= 0) break;
            phrase_rec rec;
            if (read_phrase(slot, &rec, false) == PHRASE_RECORD_SIZE) {
                size_t len = std::strlen(rec.phrase_text);
                if (len > 255 || std::strlen(rec.shown_text) != len) std::abort();
            }
        }
        list_phrases();
        close_game_data();
    }
    return 0;
}
