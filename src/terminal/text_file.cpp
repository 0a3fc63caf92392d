// Shows text and screen files (welcome screen, help, score reports, message
// files): attribute codes and raw ANSI pass through, output pages, and a key
// stops the display.
#include "terminal/text_file.h"

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"
#include "sharedfile/shared_file.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

constexpr int64_t WHOLE_FILE_MAX = 32766;
constexpr int READ_AHEAD = 512;
constexpr int SAUCE_SIZE = 128;
constexpr int SAUCE_COMMENT_COUNT_AT = 104;
constexpr int SAUCE_COMMENT_ID_SIZE = 5;
constexpr uint8_t CTRL_Z = 0x1A;

// The byte path reads one byte at a time as far as the display can tell, but
// fetches them in blocks: one read per byte is slow over a network file
// system. The block never reaches past the span being shown.
struct byte_source {
    int handle;
    int64_t remaining; // bytes of the span not yet fetched
    uint8_t block[READ_AHEAD];
    int size = 0;
    int next = 0;
};

// The next byte without taking it; false when the span or the file is done.
bool peek_byte(byte_source* src, uint8_t* out) {
    if (src->next == src->size) {
        if (src->remaining <= 0) return false;
        int want = src->remaining < READ_AHEAD ? int(src->remaining) : READ_AHEAD;
        int got = share_read(src->handle, src->block, want);
        if (got <= 0) return false;
        src->remaining -= got;
        src->size = got;
        src->next = 0;
    }
    *out = src->block[src->next];
    return true;
}

bool next_byte(byte_source* src, uint8_t* out) {
    if (!peek_byte(src, out)) return false;
    src->next++;
    return true;
}

// Bytes fetched but not shown go back, so the handle stands where the
// display stopped, as if it had read byte by byte.
void give_back_unshown(const byte_source* src) {
    int unshown = src->size - src->next;
    if (unshown > 0) pf_seek(src->handle, -unshown, 1);
}

/* The byte path stops on the session's end or on a key, which it uses up.
   It polls without giving up the time slice: an empty poll would otherwise
   wait until the next second, and a long file would take hours to show. It
   looks as often as emit_buffer does (key_look_due), and also before the
   next byte while Ctrl-C is pending. A 0xFF shows as a blank here (only the
   whole-file path takes it as a colour pair). */
bool display_goes_on(key_look_throttle* s, bool may_wait) {
    if (!key_look_due(s, may_wait || output_aborted)) return true;
    return check_time() && poll_key_now() == 0;
}

// Returns the bytes of the span it went through.
int64_t show_bytes(int handle, int64_t length) {
    byte_source src{handle, length, {}};
    key_look_throttle looks;
    uint8_t ch = 0;
    bool after_cr = false;
    for (;;) {
        bool have = peek_byte(&src, &ch);
        bool may_wait = have && (ch == '\n' || ch == ATTR_CODE);
        if (!display_goes_on(&looks, may_wait) || !have) break;
        src.next++;
        if (ch == CAPTURE_COLOR) {
            emit_char(' ');
        } else if (ch == ATTR_CODE) {
            uint8_t letter = 0;
            if (!next_byte(&src, &letter)) break;
            do_attribute_code(letter);
        } else {
            emit_file_byte(ch, &after_cr);
        }
    }
    give_back_unshown(&src);
    return length - src.remaining - (src.size - src.next);
}

// From memory: one read of the whole span; false (nothing shown) when the
// block cannot be had or the read comes up short. *shown: the bytes shown.
bool show_from_memory(int handle, int64_t length, int64_t* consumed, int64_t* shown) {
    *consumed = 0;
    char* text = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (text == nullptr) return false;
    int got = share_read(handle, text, int(length));
    if (got != int(length)) {
        if (got > 0) *consumed = got;
        std::free(text);
        return false;
    }
    text[length] = 0;
    *shown = int64_t(emit_buffer(text));
    std::free(text);
    return true;
}

} // namespace

void reset_display_colors() {
    set_color(0);
    set_color(7);
}

int64_t show_text_span(int handle, int64_t length) {
    if (length < 0) length = 0;
    int64_t consumed = 0, shown = 0;
    // An empty file goes the byte path's way, which ends at once.
    if (length > 0 && length <= WHOLE_FILE_MAX &&
        show_from_memory(handle, length, &consumed, &shown))
        return shown;
    // After a short read the byte path goes on from where that read left
    // the handle.
    return consumed + show_bytes(handle, length - consumed);
}

namespace {

/*
 * ANSI art editors end a screen with a SAUCE record: 128 bytes that start
 * "SAUCE00", with an optional comment block before them ("COMNT" and 64
 * bytes for each of the comment lines the record counts) and, before both,
 * the Ctrl-Z that stopped DOS's TYPE there. None of it is meant to be seen.
 * A comment count whose block is not where it should be hides only the
 * record itself. A file whose end cannot be read is shown whole.
 */
int64_t length_without_sauce(int handle, int64_t length) {
    if (length < SAUCE_SIZE) return length;
    uint8_t sauce[SAUCE_SIZE];
    if (pf_seek(handle, length - SAUCE_SIZE, 0) < 0 ||
        share_read(handle, sauce, SAUCE_SIZE) != SAUCE_SIZE ||
        std::memcmp(sauce, "SAUCE00", 7) != 0)
        return length;
    int64_t shown = length - SAUCE_SIZE;
    int64_t comments = SAUCE_COMMENT_ID_SIZE + int64_t(sauce[SAUCE_COMMENT_COUNT_AT]) * 64;
    char id[SAUCE_COMMENT_ID_SIZE];
    if (sauce[SAUCE_COMMENT_COUNT_AT] != 0 && shown >= comments &&
        pf_seek(handle, shown - comments, 0) >= 0 &&
        share_read(handle, id, SAUCE_COMMENT_ID_SIZE) == SAUCE_COMMENT_ID_SIZE &&
        std::memcmp(id, "COMNT", SAUCE_COMMENT_ID_SIZE) == 0)
        shown -= comments;
    uint8_t last = 0;
    if (shown > 0 && pf_seek(handle, shown - 1, 0) >= 0 && share_read(handle, &last, 1) == 1 &&
        last == CTRL_Z)
        --shown;
    return shown;
}

} // namespace

void show_text_file(const char* path, bool truncate_after) {
    output_aborted = 0;
    // A file only shown is opened read-only: a sysop may keep the screens
    // owned by another user.
    int handle = truncate_after ? share_open(path) : share_open_readonly(path);
    if (handle < 0) return;
    int64_t length = length_without_sauce(handle, pf_length(handle));
    pf_seek(handle, 0, 0);
    reset_display_colors();
    show_text_span(handle, length);
    if (truncate_after) pf_truncate(handle, 0);
    pf_close(handle);
    reset_display_colors();
    output_aborted = 0;
}
