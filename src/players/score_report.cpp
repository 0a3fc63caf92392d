// GW_THIS.SCR and GW_LAST.SCR: the monthly score reports. This month's report
// ranks the players of the player file and names the all-time champion and
// last month's best; it is rewritten whenever this session changed scores or
// the file is missing (as after a roll-over, which moves it to GW_LAST.SCR).
#include "players/score_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "players/players.h"
#include "sharedfile/shared_file.h"
#include "startup/game_name.h"
#include "startup/host_session.h"
#include "terminal/output.h"
#include "terminal/text_file.h"

namespace {

constexpr int32_t SCORE_CEILING = 999999999;
constexpr const char* MONTH_NAMES = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
constexpr int LINE_SIZE = 256;

std::string centered(const char* text) {
    char line[LINE_SIZE];
    snprintf(line, sizeof line, "%s", text);
    center_line(line);
    return line;
}

void add_line(std::string* out, const std::string& text) {
    out->append(text);
    out->append("\r\n");
}

// The name of record n among the players read, or nullptr when it was not
// read whole (the line then names nobody rather than a stray buffer).
const char* name_of(const std::vector<numbered_player>& players, int n) {
    auto it = std::lower_bound(players.begin(), players.end(), n,
                               [](const numbered_player& p, int k) { return p.number < k; });
    return it != players.end() && it->number == n ? it->rec.name : nullptr;
}

std::string holder_line(const char* label, const std::vector<numbered_player>& players, int n,
                        int32_t score) {
    char text[LINE_SIZE];
    const char* name = n != 0 ? name_of(players, n) : nullptr;
    if (name != nullptr)
        snprintf(text, sizeof text, "%s%s with %ld points", label, name, static_cast<long>(score));
    else
        snprintf(text, sizeof text, "%sNobody", label);
    return centered(text);
}

/* The ranking lists every player with 0 < score < 999,999,999, highest score
   first, equal scores in record order. The records are read once and sorted
   (a stable sort over the file order), which gives the same rows as passing
   over the file again for every distinct score, without the quadratic cost.
   A name longer than the 32-character column is cut so the numbers stay
   under their headings. */
void add_ranking(std::string* out, const std::vector<numbered_player>& players) {
    std::vector<const player_rec*> ranked = ranked_players(players);
    for (const player_rec* r : ranked) {
        char row[LINE_SIZE];
        snprintf(row, sizeof row, "%-32.32s%9ld  %5d   %5d %5d  %5d  %s", r->name,
                 static_cast<long>(r->score), r->plays, r->solved, r->free_plays, r->solved_whole,
                 r->last_on);
        add_line(out, row);
    }
    if (ranked.empty()) {
        add_line(out, centered("Nobody has any points yet!"));
        add_line(out, "");
    }
}

/* The title names the month the scores belong to (score_month of the file),
   not today's: a report written just after midnight on the 1st, before any
   node has rolled the month over, holds the old month's scores. Its year is
   the latest one in which that month is not after today's. A file that names
   no month (a new one) is titled with today's. */
std::string report_title(const player_file_header& h) {
    pf_date d = pf_today();
    int month = scores_month_of(h);
    int year = d.year;
    if (month == 0)
        month = std::clamp(d.month, 1, 12);
    else if (month > d.month)
        --year;
    char text[LINE_SIZE];
    snprintf(text, sizeof text, "%s Score Report for %.3s '%02d", GAME_NAME,
             MONTH_NAMES + (month - 1) * 4, year % 100);
    return centered(text);
}

// Lines 2 to the end of a report, after the title.
std::string report_body(const player_file_header& h, const std::vector<numbered_player>& players) {
    std::string out = "\r\n";
    add_line(&out, holder_line("Champion: ", players, h.champion_record, h.champion_score));
    add_line(&out, "");
    add_line(&out,
             holder_line("High Last Month: ", players, h.last_month_record, h.last_month_score));
    add_line(&out, "");
    add_line(&out,
             "Name                                Score  Plays  Solved  Free  Whole  Last  On");
    add_line(&out,
             "------------------------------      -----  -----  ------  ----  -----  --------");
    add_ranking(&out, players);
    add_line(&out, "");
    add_line(&out, centered("** End of Score Report **"));
    return out;
}

// Writes the report whole under the file's lock; false (the failure shown)
// when the file cannot be created or the write falls short. The lock is
// taken over the length the report will have, before its first byte, so a
// node showing the report meanwhile waits for all of it, and the report
// goes out in one write.
bool write_report(const char* path, const player_file_header& h,
                  const std::vector<numbered_player>& players) {
    int handle = share_create(path);
    if (handle < 0) return false;
    std::string text = report_title(h) + "\r\n" + report_body(h, players);
    int length = int(text.size());
    bool ok = range_lock(handle, length);
    if (ok) ok = share_write_whole_at(handle, 0, text.data(), length) == length;
    range_unlock(handle, length);
    pf_close(handle);
    return ok;
}

void write_last_month_placeholder() {
    int handle = share_create(LAST_REPORT);
    if (handle < 0) return;
    char title[LINE_SIZE];
    snprintf(title, sizeof title, "%s Score Report", GAME_NAME);
    share_write_line(handle, centered(title).c_str());
    share_write_crlf(handle);
    share_write_line(handle, "There is no score data for last month.");
    pf_close(handle);
}

} // namespace

std::vector<const player_rec*> ranked_players(const std::vector<numbered_player>& players) {
    std::vector<const player_rec*> ranked;
    for (const numbered_player& p : players)
        if (p.rec.score > 0 && p.rec.score < SCORE_CEILING) ranked.push_back(&p.rec);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const player_rec* a, const player_rec* b) { return a->score > b->score; });
    return ranked;
}

std::string report_text(const player_file_header& h, const std::vector<numbered_player>& players) {
    return report_title(h) + "\r\n" + report_body(h, players);
}

void center_line(char* text) {
    int n = (80 - static_cast<int>(strlen(text))) / 2;
    if (n <= 0) return;
    memmove(text + n, text, strlen(text) + 1);
    memset(text, ' ', static_cast<size_t>(n));
}

/* The header and the records are read afresh (a look, no lock) so the report
   names a champion or a player that another node has saved since this node
   last touched the header. A header that cannot be read writes no report:
   the one there stays, and so does the stale mark. */
void generate_score_report() {
    if (!report_stale && file_exists(THIS_REPORT)) return;
    std::vector<numbered_player> players;
    if (!read_header_and_players(&players)) return;
    emit_line("\x01NGenerating Score File...");
    if (!file_exists(LAST_REPORT)) write_last_month_placeholder();
    bool was_stale = report_stale;
    report_stale = false;
    if (!write_report(THIS_REPORT, gw_player_header, players)) report_stale = was_stale;
}

bool write_last_month_report(const std::vector<numbered_player>& players) {
    return write_report(LAST_REPORT, gw_player_header, players);
}

void show_score_report(bool this_month) {
    if (this_month) generate_score_report();
    show_text_file(this_month ? THIS_REPORT : LAST_REPORT, false);
}

void close_player_file() {
    save_pending_player();
    generate_score_report();
    if (gw_player_file < 0) return;
    region_unlock(gw_player_file);
    pf_close(gw_player_file);
    gw_player_file = -1;
}
