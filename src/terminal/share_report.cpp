// How the door tells its caller what the shared-file layer has to say.
#include "terminal/share_report.h"
#include "platform/files.h"
#include "startup/door_log.h"
#include "terminal/input.h"
#include "terminal/output.h"

void report_to_caller(share_event event, const char* text) {
    if (event == SHARE_FAILED)
        door_log_shown(pf_error_text(), "%s", text);
    else if (event != SHARE_WAITING)
        door_log_shown(nullptr, "%s", text);
    emit_line(text);
    if (event == SHARE_UNLOCK_FAILED) press_any_key();
}

bool caller_waits_on() {
    return caller_has_time();
}
