// GWICK.CFG: the sysop's tuning file. Its significant lines are read once at
// start-up; the game session turns lines 3 to 10 into the eight settings.
#include "startup/config.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "sharedfile/shared_file.h"
#include "startup/text_helpers.h"
#include "terminal/input.h"
#include "terminal/output.h"

game_settings gw_settings;
config_read_ahead gw_config_ahead;

namespace {

constexpr size_t CONFIG_LINE_MAX = 80;
// Past any real configuration; the rest of a larger file is not read, as
// the lines after the fifteenth significant one never are.
constexpr long CONFIG_READ_MAX = 1 << 20;

char config_lines[CONFIG_SLOTS][CONFIG_LINE_MAX + 1];
int config_count = 0;

void clear_config_lines() {
    std::memset(config_lines, 0, sizeof config_lines);
    config_count = 0;
}

void store_config_line(const char* text) {
    size_t len = std::min(std::strlen(text), CONFIG_LINE_MAX);
    std::memcpy(config_lines[config_count], text, len);
    config_lines[config_count][len] = '\0';
    config_count++;
}

/*
 * The lines of the file, split in memory after one locked read. A line ends
 * at CR LF as DOS editors write it, but also at a lone LF or a lone CR: a
 * configuration saved by a Linux editor (LF only) or an old Mac one (CR only)
 * would otherwise read as one long line, and every setting would be 0.
 * Within a line the line reader's rules hold: only the bytes 20h to 7Fh are
 * kept (a TAB or a byte from 80h on is dropped), up to 254 of them.
 */
void split_config_lines(const std::string& data) {
    char line[SHARE_LINE_MAX + 1];
    size_t len = 0;
    for (size_t i = 0; i <= data.size() && config_count < CONFIG_SLOTS; i++) {
        bool at_end = i == data.size();
        uint8_t byte = at_end ? 0 : uint8_t(data[i]);
        if (at_end || byte == '\r' || byte == '\n') {
            // The last line may lack its line end; it still counts.
            line[len] = '\0';
            trim_config_line(line);
            if (line[0] != '\0') store_config_line(line);
            len = 0;
            if (byte == '\r' && i + 1 < data.size() && data[i + 1] == '\n') i++;
        } else if (byte >= 0x20 && byte <= 0x7F && len < SHARE_LINE_MAX) {
            line[len++] = char(byte);
        }
    }
}

} // namespace

bool read_config_ahead() {
    gw_config_ahead = config_read_ahead{};
    int fd = pf_open(CONFIG_FILE, PF_READ);
    if (fd < 0) return false;
    long got = share_read_whole(fd, CONFIG_READ_MAX, &gw_config_ahead.bytes);
    pf_close(fd);
    gw_config_ahead.read = got >= 0;
    return true;
}

void load_config_lines() {
    clear_config_lines();
    if (!gw_config_ahead.read && !read_config_ahead()) {
        emit_error_fmt_line("Error opening %s!", CONFIG_FILE);
        press_any_key();
        return;
    }
    config_read_ahead ahead = gw_config_ahead;
    gw_config_ahead = config_read_ahead{};
    if (!ahead.bytes.empty()) split_config_lines(ahead.bytes);
}

const char* config_line(int n) {
    if (n < 0 || n >= CONFIG_SLOTS) return "";
    return config_lines[n];
}

/* Each setting is held to a range the game can live with, after the value
   has been cut to 16 bits as a DOS integer would be. Without it, a negative
   setting is stored for good: "plays_per_day -3" banks -75 plays in the
   caller's record, a debt that outlives a corrected GWICK.CFG, and negative
   points or bonuses take scores down. 0 stays the lowest value, as a missing
   line gives it. The highest keep a month's scores and the 16-bit play
   counters from overflowing, and the countdown shows two digits. */
namespace {

// The values each setting is held to, in the order of game_settings.
struct setting_range {
    int lowest;
    int highest;
};
constexpr setting_range SETTING_RANGES[8] = {
    {0, 999},   // max_phrases
    {0, 1000},  // plays_per_day
    {0, 1000},  // max_plays_per_day
    {0, 1000},  // score_per_letter
    {0, 10000}, // solve_bonus
    {0, 10000}, // complete_bonus
    {0, 100},   // extra_play_letters
    {0, 99},    // seconds_per_guess
};

} // namespace

void load_settings() {
    int16_t* const fields[] = {&gw_settings.max_phrases,        &gw_settings.plays_per_day,
                               &gw_settings.max_plays_per_day,  &gw_settings.score_per_letter,
                               &gw_settings.solve_bonus,        &gw_settings.complete_bonus,
                               &gw_settings.extra_play_letters, &gw_settings.seconds_per_guess};
    for (int i = 0; i < 8; i++) {
        int value = static_cast<int16_t>(static_cast<uint16_t>(parse_decimal(config_line(i + 2))));
        *fields[i] = static_cast<int16_t>(
            std::clamp(value, SETTING_RANGES[i].lowest, SETTING_RANGES[i].highest));
    }
}

// Only a line with a comment is trimmed: a line without ";" keeps its
// spaces, and a line of spaces alone is still significant.
void trim_config_line(char* text) {
    char* semicolon = std::strchr(text, ';');
    if (!semicolon) return;
    *semicolon = '\0';
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
    size_t lead = std::strspn(text, " ");
    if (lead > 0) std::memmove(text, text + lead, len - lead + 1);
}
