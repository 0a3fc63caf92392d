// The sysop's log. Lines are appended whole by every node at once, and the
// log is moved aside when it grows past its limit (platform/log_file.cpp
// says how); nothing here ever stops or slows the game for long: a failure
// just leaves the line out.
#include "startup/door_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "platform/log_file.h"
#include "startup/host_session.h"

// Builds log lines and appends them to the log file, and remembers how the session ended. The
// public calls format their text into a bounded buffer and meet in log_text, which puts the time
// and the writer in front, strips the text to plain characters and hands the line over for
// appending. The path, the writer's name and the end reason live in gw_log, so they must be set
// before the lines that depend on them.
door_log_state gw_log;

namespace {

std::string timestamp() {
    pf_date d = pf_today();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                  d.hour, d.minute, d.second);
    return text;
}

// A name set by a tool wins over the session. Otherwise a dash stands for whatever is not known
// yet: node 3 without a caller gives "node 3 -".
std::string who_text() {
    if (!gw_log.who.empty()) return gw_log.who;
    char node[16] = "node -";
    if (gw_session.node_number != 0)
        std::snprintf(node, sizeof node, "node %d", gw_session.node_number);
    std::string caller = plain_log_text(gw_session.user_name.c_str());
    return std::string(node) + " " + (caller.empty() ? "-" : caller);
}

std::string log_path() {
    return gw_log.path.empty() ? DOOR_LOG_FILE : gw_log.path;
}

void log_text(const char* text) {
    // The line end is added after the cleaning, which would drop it; an LF inside the text is lost
    // there, so one call makes one line.
    std::string line = timestamp() + " " + who_text() + ": " + plain_log_text(text) + "\n";
    append_log_line(log_path(), line, DOOR_LOG_LIMIT);
}

} // namespace

// Clears the path and the writer's name along with the end reason, so it belongs before the calls
// that set them.
void reset_door_log() {
    gw_log = door_log_state{};
}

void set_door_log_path(const char* path) {
    gw_log.path = path ? path : "";
}

void set_door_log_who(const char* who) {
    gw_log.who = who ? who : "";
}

std::string plain_log_text(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        auto ch = static_cast<uint8_t>(*p);
        if (ch == 0x01) {
            // An attribute code is 01h and the byte after it. If the text ends right after 01h,
            // skipping a pair would carry p past the terminator.
            if (p[1] == 0) break;
            ++p;
            continue;
        }
        if (ch < 0x20 || ch == 0x7F) continue;
        out.push_back(char(ch));
    }
    return out.size() > size_t(DOOR_LOG_LINE_MAX) ? out.substr(0, DOOR_LOG_LINE_MAX) : out;
}

bool append_log_line(const std::string& path, const std::string& line, int64_t limit) {
    return pf_log_append(path.c_str(), line.data(), line.size(), limit);
}

void door_log(const char* format, ...) {
    char text[DOOR_LOG_LINE_MAX + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_text(text);
}

void door_log_shown(const char* reason, const char* format, ...) {
    char text[DOOR_LOG_LINE_MAX + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished message is passed as an argument to "%s", so a percent sign in it is not read
    // as a format.
    if (reason && *reason)
        door_log("shown: %s (%s)", plain_log_text(text).c_str(), reason);
    else
        door_log("shown: %s", plain_log_text(text).c_str());
}

void door_log_wait(const char* what, uint64_t waited_ms) {
    // Tenths are cut, not rounded: 1290 ms is logged as 1.2 s.
    door_log("waited %llu.%01llu s for %s", static_cast<unsigned long long>(waited_ms / 1000),
             static_cast<unsigned long long>(waited_ms % 1000 / 100), what);
}

void set_session_end(door_end_reason reason, int signal) {
    // Once a reason is stored, later calls change neither it nor the signal number, so the two
    // stay a pair.
    if (gw_log.end != END_UNKNOWN) return;
    gw_log.end = reason;
    gw_log.end_signal = signal;
}

const char* session_end_text(door_end_reason reason) {
    switch (reason) {
    case END_QUIT:
        return "quit";
    case END_HANGUP:
        return "hang-up";
    case END_TIME:
        return "time used up";
    case END_ASLEEP:
        return "idle too long";
    case END_INTERRUPT:
        return "interrupted by the host";
    case END_SIGNAL:
        return "signal";
    case END_REFUSED:
        return "refused at start-up";
    case END_UNKNOWN:
        break;
    }
    return "unknown";
}
