// Who is online: the status line of a node in the host's own wording, and
// the list of active nodes shown by the Ctrl-U hot key and the message prompt.
#include "nodes/node_status.h"

#include <vector>

#include "nodes/door_nodes.h"
#include "nodes/user_names.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"

#include <vector>

// Turns host node records into coloured status lines, either one at a time or as a list of the
// nodes in use. A line is built from left to right: node number, state, user and action, flags in
// parentheses, then for a sysop viewer the flags in brackets and the error count. The list reads
// the records first, loads the user names they need as one span, prints through the same line
// formatter and then drops the span. Whether the viewer is a sysop decides what is shown of
// anonymous and quiet nodes. The list also leaves its first other node as the message prompt's
// default if none is set.
uint8_t message_default_node = 0;

namespace {

// Node flag bits the status line shows but the game never acts on.
constexpr uint16_t NODE_LOCKED = 0x0002;
constexpr uint16_t NODE_AIDLE = 0x0020;
constexpr uint16_t NODE_UNAVAIL = 0x0040;
constexpr uint16_t NODE_RERUN = 0x0080;
constexpr uint16_t NODE_EVENT = 0x0100;
constexpr uint16_t NODE_DOWN = 0x0200;

const char* const plain_action_texts[] = {
    "at main menu",      "reading messages",           "reading mail",
    "sending mail",      "reading text files",         "reading sent mail",
    "posting message",   "posting auto-message",       nullptr, // 8: external programs
    "changing defaults", "at transfer menu",           "downloading",
    "uploading",         "transferring bidirectional", "listing files",
    "logging on",
};
// Comes to 16, so actions 0 to 15 take their text from the table and higher ones need a branch of
// their own in emit_action.
constexpr int plain_action_count = int(sizeof plain_action_texts / sizeof plain_action_texts[0]);

void emit_external_program(uint16_t entry) {
    if (entry == 0) {
        emit_text("at external program menu");
        return;
    }
    emit_text("running ");
    // Entries count from 1, so entry 3 is program_names[2]. Both limits are tested before the
    // index is used, and an entry out of range or with an empty name gets the general wording.
    bool named = entry <= gw_session.program_count && entry <= gw_session.program_names.size() &&
                 !gw_session.program_names[entry - 1].empty();
    emit_text(named ? gw_session.program_names[entry - 1].c_str() : "external program");
}

void emit_action(const node_rec* rec) {
    uint8_t action = rec->action;
    uint16_t arg = rec->action_arg;
    // Must be tested before the table lookup: slot 8 of the table is a null pointer.
    if (action == 8) {
        emit_external_program(arg);
    } else if (action < plain_action_count) {
        emit_text(plain_action_texts[action]);
    } else if (action == 16) {
        emit_fmt("in local chat with %s", gw_session.sysop_name.c_str());
    } else if (action == 17) {
        if (arg == 0) {
            emit_text("in multinode global chat channel");
        } else {
            // The low byte is the channel number, and any of bits 8 to 12 adds a star: 0x0105
            // shows as channel 5*.
            emit_fmt("in multinode chat channel %d", arg & 0xFF);
            if (arg & 0x1F00) emit_char('*');
        }
    } else if (action == 18) {
        emit_fmt("chatting with %s", gw_session.chat_partner_name.c_str());
    } else if (action == 19) {
        emit_text("in chat section");
    } else if (action == 20) {
        emit_text("performing sysop activities");
    } else if (action == 21) {
        emit_text("transferring QWK packet");
    } else if (action == 22) {
        emit_fmt("in private chat with node %u", unsigned(arg));
    } else if (action == 23) {
        emit_fmt("paging node %u for private chat", unsigned(arg));
    } else if (action == 24) {
        emit_fmt("retrieving from device #%d", int(arg));
    } else {
        emit_fmt("performing action number %03d", int(action));
    }
}

// The arrival time of a download, given in minutes after midnight, on a
// 12-hour clock.
void emit_eta(uint16_t minutes) {
    unsigned hour = minutes / 60u;
    unsigned minute = minutes % 60u;
    // Chosen before the hour is folded to 12-hour form. 810 minutes is hour 13, minute 30, so
    // "01:30 pm"; 5 minutes is hour 0, shown as "12:05 am".
    const char* half = hour >= 12 ? "pm" : "am";
    if (hour == 0)
        hour = 12;
    else if (hour > 12)
        hour -= 12;
    emit_fmt(" ETA %02d:%02d %s", int(hour), int(minute), half);
}

void emit_in_use(const node_rec* rec) {
    set_color(10);
    // An anonymous user is named only to a sysop; for others the name is not even looked up.
    bool hidden = (rec->misc_flags & NODE_ANONYMOUS) && !is_sysop();
    emit_text(hidden ? "UNKNOWN USER" : User_Name(rec->user_number));
    emit_text("\x01N\x01G ");
    emit_action(rec);
    if (rec->connection_rate == 0)
        emit_text(" locally");
    else
        emit_fmt(" at %ubps", unsigned(rec->connection_rate));
    // Only for a download (action 11) does the argument hold a time of day; other actions use the
    // same field for a node, channel or program number.
    if (rec->action == 11) emit_eta(rec->action_arg);
}

void emit_status(const node_rec* rec) {
    switch (rec->status) {
    case 0:
        emit_text("Waiting for call");
        break;
    case 1:
        emit_text("At logon prompt");
        break;
    case 2:
        emit_text("\x01HNew user\x01N\x01G applying for access ");
        if (rec->connection_rate == 0)
            emit_text("Locally");
        else
            emit_fmt("at %ubps", unsigned(rec->connection_rate));
        break;
    case NODE_IN_USE:
        emit_in_use(rec);
        break;
    // Other callers see the same words as for status 0, so a quiet node does not give itself away
    // here.
    case NODE_QUIET:
        if (is_sysop())
            emit_in_use(rec);
        else
            emit_text("Waiting for call");
        break;
    case 5:
        emit_text("Offline");
        break;
    case 6:
        emit_text("Networking");
        break;
    case 7:
        emit_text("Waiting for all nodes to become inactive");
        break;
    case 8:
        emit_text("Running external event");
        break;
    case 9:
        emit_fmt("Waiting for node %d to finish external event", int(rec->action_arg));
        break;
    default:
        break;
    }
}

void emit_public_flags(uint16_t flags) {
    // Tested first so that a node with none of these flags gets no empty parentheses. The two
    // message flags share one M, so both together still print "(M)".
    if (!(flags & (NODE_LOCKED | NODE_USER_MSG | NODE_DO_NOT_DISTURB | NODE_AIDLE | NODE_NODE_MSG)))
        return;
    emit_char(' ');
    emit_char('(');
    if (flags & NODE_AIDLE) emit_char('A');
    if (flags & NODE_LOCKED) emit_char('L');
    if (flags & (NODE_USER_MSG | NODE_NODE_MSG)) emit_char('M');
    if (flags & NODE_DO_NOT_DISTURB) emit_char('P');
    emit_char(')');
}

void emit_sysop_flags(const node_rec* rec) {
    uint16_t flags = rec->misc_flags;
    // Quiet is a status and not a flag bit, so it needs its own test both for opening the brackets
    // and for the Q.
    bool quiet = rec->status == NODE_QUIET;
    if (!quiet && !(flags & (NODE_ANONYMOUS | NODE_INTERRUPT | NODE_UNAVAIL | NODE_RERUN |
                             NODE_EVENT | NODE_DOWN)))
        return;
    emit_char(' ');
    emit_char('[');
    if (flags & NODE_ANONYMOUS) emit_char('A');
    if (flags & NODE_INTERRUPT) emit_char('I');
    if (flags & NODE_RERUN) emit_char('R');
    if (flags & NODE_UNAVAIL) emit_char('U');
    if (quiet) emit_char('Q');
    if (flags & NODE_EVENT) emit_char('E');
    if (flags & NODE_DOWN) emit_char('D');
    emit_char(']');
}

} // namespace

bool listed_as_active(const node_rec* rec) {
    return rec->status == NODE_IN_USE || (rec->status == NODE_QUIET && is_sysop());
}

void format_node_status(int n, const node_rec* rec) {
    emit_fmt("\x01N\x01H\x01WNode %2d: ", n);
    set_color(2);
    emit_status(rec);
    emit_public_flags(rec->misc_flags);
    if (is_sysop()) emit_sysop_flags(rec);
    if (rec->errors != 0 && is_sysop())
        emit_fmt("\x01N\x01I\x01H\x01R %d error%c\x01N", int(rec->errors),
                 rec->errors > 1 ? 's' : ' ');
    emit_crlf();
}

namespace {

// For the caller's own node include_own alone decides, whatever status its record holds.
bool listed_here(int n, const node_rec& rec, bool include_own) {
    return n == gw_session.node_number ? include_own : listed_as_active(&rec);
}

// The span of user numbers the lines will name, for one read of NAME.DAT.
void begin_names_of(const std::vector<node_rec>& recs, bool include_own) {
    uint16_t first = 0, last = 0;
    for (int n = 1; n <= int(recs.size()); n++) {
        const node_rec& rec = recs[size_t(n - 1)];
        // Uses the same test as the printing loop, so the span covers the users it will name. User
        // 0 is left out, which frees 0 to mean "none found yet" in first.
        if (!listed_here(n, rec, include_own) || rec.user_number == 0) continue;
        if (first == 0 || rec.user_number < first) first = rec.user_number;
        if (rec.user_number > last) last = rec.user_number;
    }
    // Users 40, 7 and 112 give the span 7 to 112. With no user found both ends are 0, and
    // begin_name_list then reads nothing.
    begin_name_list(first, last);
}

} // namespace

/* The list is read in one go: NODE.DAB once and NAME.DAT once for all the
   lines, not once per node, which on a network mount would be hundreds of
   round trips for a board of 250 nodes. */
int show_active_nodes(bool include_own) {
    refresh_door_node_count();
    emit_crlf();
    std::vector<node_rec> recs;
    // Records that cannot be read are skipped as if the nodes were free.
    int readable = node_list_read(gw_session.node_count, &recs);
    // Cut to the records read, so begin_names_of, which goes by the size, walks the same nodes as
    // the loop below.
    recs.resize(size_t(readable));
    begin_names_of(recs, include_own);
    int count = 0;
    for (int n = 1; n <= readable; n++) {
        const node_rec& rec = recs[size_t(n - 1)];
        if (!listed_here(n, rec, include_own)) continue;
        format_node_status(n, &rec);
        // The own node is shown but neither counted nor offered as default; when it is the only
        // one listed, the "no other" line still follows.
        if (n == gw_session.node_number) continue;
        // A default chosen earlier is kept; only 0 is replaced.
        if (message_default_node == 0) message_default_node = uint8_t(n);
        count++;
    }
    // Ends the span so that later name lookups read the file afresh.
    end_name_list();
    if (count == 0) emit_line("\x01N\x01WNo other active nodes.");
    return count;
}
