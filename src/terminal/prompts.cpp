// The prompts of the menus and dialogues: yes/no with a default, a number or
// a command key, and a line of text with editing. Each waits through
// await_key, so the time limits and Ctrl-C apply while it waits.
#include "terminal/prompts.h"

#include <cstring>

#include "platform/console.h"
#include "platform/keys.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

constexpr int CHOICE_SET_SIZE = 256;
constexpr int CHOICE_KEYS_MAX = 243;
constexpr char CHOICE_EDIT_KEYS[] = "0123456789\b\r";
constexpr int CHOICE_DIGITS_MAX = 10;
constexpr int TEXT_COPY_SIZE = 256;
constexpr int TEXT_FIELD_MAX = TEXT_COPY_SIZE - 1;

/* The line end (and the answer word) of a prompt is written byte by byte:
   after Ctrl-C output_aborted is still set and emit_text would drop it,
   leaving the next output glued to the prompt line.
   And it goes out at once, with the keys echoed before it. Output otherwise
   waits for the next wait, and what an answer starts (a draw, a listing,
   a log-in) may take locks and file calls first: on a busy board, or a
   file server far away, the caller would see the keys typed appear only
   after all that. */
void end_prompt_line(const char* answer) {
    for (const char* p = answer; *p != 0; ++p) emit_char(uint8_t(*p));
    emit_char('\r');
    emit_char('\n');
    console_flush();
}

// Builds the accepted keys of read_choice: the caller's set (cut to fit)
// followed by the digits, backspace and Enter.
void build_choice_set(char* set, const char* keys) {
    size_t n = std::strlen(keys);
    if (n > size_t(CHOICE_KEYS_MAX)) n = CHOICE_KEYS_MAX;
    std::memcpy(set, keys, n);
    std::memcpy(set + n, CHOICE_EDIT_KEYS, sizeof CHOICE_EDIT_KEYS);
}

} // namespace

bool confirm_yes(const char* question) {
    uint8_t saved = gw_term.current_attr;
    set_color(gw_term.prompt_attr);
    emit_text(question);
    emit_text(" (Y/n)? ");
    set_color(saved);
    for (;;) {
        int k = upper_key(await_key(false));
        if (!check_time()) return false;
        if (k == 'Y' || k == KEY_ENTER) {
            end_prompt_line("Yes");
            return true;
        }
        if (k == 'N' || output_aborted) {
            end_prompt_line("No");
            return false;
        }
    }
}

int32_t read_choice(bool hot_keys, const char* keys, int32_t max) {
    char set[CHOICE_SET_SIZE];
    static_assert(CHOICE_KEYS_MAX + sizeof CHOICE_EDIT_KEYS <= CHOICE_SET_SIZE);
    build_choice_set(set, keys);
    int64_t number = 0;
    int digits = 0;
    int32_t result = -1;
    for (;;) {
        int k = await_key_in_set(hot_keys, set);
        if (k == 0) {
            result = -1;
            break;
        }
        if (k >= '0' && k <= '9') {
            int digit = k - '0';
            int64_t next = number * 10 + digit;
            if ((digit == 0 && digits == 0) || digits >= CHOICE_DIGITS_MAX) continue;
            if (next > INT32_MAX || next > max) continue;
            emit_char(uint8_t(k));
            ++digits;
            number = next;
        } else if (k == '\b') {
            if (digits > 0) {
                emit_text("\b \b");
                number /= 10;
                --digits;
            }
        } else if (k == '\r') {
            result = int32_t(number);
            break;
        } else if (digits == 0) {
            result = -k;
            break;
        }
    }
    if (result <= -2) emit_char(uint8_t(-result));
    end_prompt_line("");
    return result;
}

bool read_text_line(char* buffer, int max_len, uint8_t field_attr) {
    // The private copy of the old contents holds at most 255 characters, so
    // neither the field nor the copy can outgrow it.
    if (max_len > TEXT_FIELD_MAX) max_len = TEXT_FIELD_MAX;
    if (max_len < 0) max_len = 0;
    char saved_text[TEXT_COPY_SIZE];
    std::strncpy(saved_text, buffer, TEXT_FIELD_MAX);
    saved_text[TEXT_FIELD_MAX] = 0;
    uint8_t saved_attr = gw_term.current_attr;

    set_color(field_attr);
    emit_repeat(' ', max_len);
    emit_repeat('\b', max_len);
    emit_text(saved_text);
    int i = int(std::strlen(saved_text));
    bool accepted = false;
    for (;;) {
        int k = await_key(false);
        // await_key hands Ctrl-C back as the key 3 with output_aborted set;
        // it cancels the input like Esc rather than being dropped as an
        // unknown control key.
        if (k == KEY_NONE || k == KEY_ESC || output_aborted) break;
        if (k == KEY_ENTER) {
            buffer[i] = 0;
            accepted = true;
            break;
        }
        /* The field has no cursor to move: the caller always types at its
           end. So Delete (which many terminals send for the key marked
           Backspace) erases as Backspace does; stored as the byte 0x7F it
           would be a character nobody sees that still takes a column.
           CP437 0xFF is a blank, and in a text shown to other callers it
           would lead a colour change that eats the next character: it is
           kept as the blank it shows. */
        if (k == KEY_BACKSPACE || k == KEY_DEL) {
            if (i > 0) {
                emit_text("\b \b");
                --i;
            }
        } else if (k >= 32 && i < max_len) {
            uint8_t ch = k == CAPTURE_COLOR ? uint8_t(' ') : uint8_t(k);
            buffer[i++] = char(ch);
            emit_char(ch);
        }
    }
    if (!accepted) std::strcpy(buffer, saved_text);

    set_color(saved_attr);
    emit_repeat('\b', i);
    emit_text(buffer);
    emit_repeat(' ', max_len - int(std::strlen(buffer)));
    end_prompt_line("");
    return accepted;
}
