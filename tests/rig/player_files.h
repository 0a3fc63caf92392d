// What the player-file and score-report tests share: the clock moved to a
// chosen date, raw file bytes in and out, and the player globals cleared
// around the in-process console.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console_capture.h"
#include "file_bytes.h"
#include "platform/clock.h"
#include "players/players.h"
#include "players/score_report.h"

// Clock offset that puts the door's clock at a local date and time (noon
// unless told otherwise).
inline int64_t offset_to(int year, int month, int day, int hour = 12, int minute = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) - static_cast<int64_t>(time(nullptr));
}

// Captures the console, forgets any player file of an earlier test, sets
// the report's stale mark and puts the clock at noon of the date.
inline void begin_player_test(console_capture* cap, bool stale, int year, int month, int day) {
    capture_begin(cap);
    gw_player_file = -1;
    gw_player_header = {};
    report_stale = stale;
    pf_set_clock_offset(offset_to(year, month, day));
}
