// One-line messages between nodes, and the node events the menu polls for:
// messages waiting for this node or this user, and the host's request to end
// the session.
#include "nodes/node_messages.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "nodes/door_nodes.h"
#include "nodes/node_records.h"
#include "nodes/node_status.h"
#include "nodes/user_names.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sharedfile/shared_file.h"
#include "startup/door_log.h"
#include "startup/host_session.h"
#include "startup/waiting.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/prompts.h"
#include "terminal/text_file.h"

namespace {

constexpr int MESSAGE_TEXT_MAX = 70;
constexpr uint8_t MESSAGE_FIELD_ATTR = 0x1F;
// Far past any message file, so that an append at the end falls inside it.
constexpr int64_t WHOLE_FILE_SPAN = 0x7FFFFFFF;
constexpr int COPY_CHUNK = 4096;

bool own_record(node_rec* rec) {
    return node_fetch(gw_session.node_number, rec, false) == NODE_RECORD_SIZE;
}

void end_interrupted() {
    set_session_end(END_INTERRUPT);
    emit_crlf();
    emit_crlf();
    emit_crlf();
    emit_line("\x01N\x01H\x01RSorry, you are being interrupted.\x01N");
    emit_crlf();
    gw_input.session_over = true;
}

// A node takes messages when it is in use, or in use quietly for a sysop,
// and (for anybody but a sysop) does not ask to be left alone.
bool takes_message(const node_rec& rec) {
    return listed_as_active(&rec) && (is_sysop() || !(rec.misc_flags & NODE_DO_NOT_DISTURB));
}

// The text at the end of node n's message file, in one write; false when
// it could not be written whole.
bool write_to_message_file(int n, const char* text) {
    std::string path = node_message_path(unsigned(n));
    int length = int(std::strlen(text));
    // A node's first message makes its file with the message in it, in one
    // step; a file that is there, or one that another node makes meanwhile,
    // is appended to.
    if (!pf_exists(path.c_str()) && pf_create_whole(path.c_str(), text, length)) return true;
    int fd = share_append(path.c_str());
    if (fd < 0) return false;
    // A disk that fills part way through the message is a failed write the
    // caller hears of, not a message sent.
    int written = share_write_whole(fd, text, length);
    pf_close(fd);
    return written >= length;
}

// A node still in use whose flag is not yet raised.
bool wants_flag(const node_rec& rec) {
    return node_in_use(rec) && !(rec.misc_flags & NODE_NODE_MSG);
}

/* The flags of every node that got the message, raised in one pass: one
   look at the list, and when any flag is missing, one whole-file lock, one
   read of the records under it and one write per run of neighbouring
   records changed, rather than a read-modify-write of its own per node.
   Every field but the flag is written back as just read under the lock. */
void raise_message_flags(const std::vector<int>& nodes) {
    if (nodes.empty()) return;
    std::vector<node_rec> recs;
    int last = nodes.back();
    node_list_read(last, &recs);
    bool any = false;
    for (int n : nodes) any = any || wants_flag(recs[size_t(n - 1)]);
    if (!any) return;
    if (!region_lock(gw_session.node_file)) return;
    int first = nodes.front();
    int64_t at = node_list_offset(first);
    int64_t stride = node_list_offset(first + 1) - at;
    std::vector<uint8_t> raw(size_t(stride * (last - first + 1)));
    long got = pf_read_at(gw_session.node_file, at, raw.data(), long(raw.size()));
    std::vector<bool> change(size_t(last - first + 1), false);
    for (int n : nodes) {
        size_t i = size_t(n - first);
        if (int64_t(i) * stride + NODE_RECORD_SIZE > got) continue;
        node_rec rec = decode_node_rec(&raw[i * size_t(stride)]);
        if (!wants_flag(rec)) continue;
        rec.misc_flags |= NODE_NODE_MSG;
        encode_node_rec(rec, &raw[i * size_t(stride)]);
        change[i] = true;
    }
    for (size_t i = 0; i < change.size();) {
        if (!change[i]) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end + 1 < change.size() && change[end + 1]) ++end;
        // A run ends with its last record's node_rec: the bytes after it
        // (a door list's name) are not written.
        long span = long(int64_t(end - i) * stride + NODE_RECORD_SIZE);
        pf_write_at(gw_session.node_file, at + int64_t(i) * stride, &raw[i * size_t(stride)], span);
        i = end + 1;
    }
    region_unlock(gw_session.node_file);
}

// The lock for emptying a message file covers everything from offset 0 on,
// not only the current length: an appending node writes past the end, and a
// lock that stopped at the end would let its message slip in between our
// copy of the remainder and the truncation.
bool lock_message_file(int fd) {
    return range_lock(fd, WHOLE_FILE_SPAN);
}

void unlock_message_file(int fd) {
    range_unlock(fd, WHOLE_FILE_SPAN);
}

// Moves the bytes from shown to the end of the file to its start and cuts the
// file after them. The caller holds the lock. Returns the bytes left in the
// file, which the caller tests for something still to flag: the part kept,
// or the whole length when the file is not cut (somebody else emptied it
// meanwhile, or a seek, read or write failed).
int64_t drop_shown_bytes(int fd, int64_t shown) {
    int64_t length = pf_length(fd);
    // Shorter than what was shown: somebody else emptied it meanwhile, and
    // what is there now has not been seen; leave it for the next look.
    if (length < shown) return length;
    int64_t rest = length - shown;
    char chunk[COPY_CHUNK];
    for (int64_t done = 0; done < rest;) {
        int want = int(rest - done < COPY_CHUNK ? rest - done : COPY_CHUNK);
        if (pf_seek(fd, shown + done, 0) < 0) return length;
        int got = share_read(fd, chunk, want);
        if (got <= 0) return length;
        if (pf_seek(fd, done, 0) < 0 || share_write(fd, chunk, got) != got) return length;
        done += got;
    }
    pf_truncate(fd, rest);
    return rest;
}

// The part of the first shown bytes that a caller who hung up has really
// seen: up to the last line end among them. A line cut off by the hang-up is
// shown again whole to the next caller. Called under the lock, which this
// handle's own reads pass through.
int64_t whole_lines_of(int fd, int64_t shown) {
    if (shown <= 0 || pf_seek(fd, 0, 0) < 0) return 0;
    std::string head;
    head.resize(size_t(shown));
    int got = share_read(fd, head.data(), int(shown));
    if (got != int(shown)) return 0;
    size_t last_lf = head.rfind('\n');
    return last_lf == std::string::npos ? 0 : int64_t(last_lf + 1);
}

// What became of a message file that was shown.
struct shown_messages {
    bool seen; // the caller is still there: all of it counts as read
    bool kept; // something is left in the file for a later look
};

/*
 * Shows a message file and removes what was shown, without ever losing a
 * message another node appends meanwhile. The length L is taken under the
 * lock, so it ends on a whole message; exactly those L bytes are shown (the
 * display takes no lock and may wait on the caller at a paging prompt); then,
 * under the lock again, whatever arrived after L is moved to the start and
 * the file is cut to that length. A message that arrives during the display
 * is thus kept for the next poll, and nothing is shown twice.
 *
 * A caller who hangs up during the display has seen only the part before
 * the hang-up: that part goes, in whole lines, and the rest stays for
 * whoever looks next. A display stopped by a key counts as read whole, as a
 * display always has.
 */
shown_messages show_and_empty(const std::string& path) {
    output_aborted = 0;
    int fd = share_open(path.c_str());
    if (fd < 0) return {true, false};
    bool locked = lock_message_file(fd);
    int64_t length = pf_length(fd);
    if (locked) unlock_message_file(fd);
    reset_display_colors();
    int64_t shown = 0;
    if (length > 0 && pf_seek(fd, 0, 0) >= 0) shown = show_text_span(fd, length);
    bool seen = check_time();
    int64_t kept = length;
    // Without the lock the file is kept whole: shown twice beats lost. With
    // it, the cut is found and made under the one lock, so the bytes read to
    // find it are the bytes that go.
    if (length > 0 && lock_message_file(fd)) {
        int64_t gone = seen ? length : whole_lines_of(fd, shown);
        kept = gone > 0 ? drop_shown_bytes(fd, gone) : pf_length(fd);
        unlock_message_file(fd);
    }
    pf_close(fd);
    reset_display_colors();
    output_aborted = 0;
    return {seen, kept > 0};
}

// The whole message as the host's own prompts write it.
std::string build_message(const char* sender, const char* addressee, const char* text) {
    char header[256];
    std::snprintf(header, sizeof header,
                  "\a\x01_\x01w\x01hNode %2d: \x01g%s\x01n\x01g sent %s a message:\r\n\x01w\x01h",
                  int(gw_session.node_number), sender, addressee);
    std::string message = header;
    message += "\x01"
               "4";
    message += text;
    message += "\x01n\r\n";
    return message;
}

// Checks a single addressee; false (after saying why) when it is refused.
bool single_target_allowed(int t) {
    node_rec rec;
    bool fetched = node_fetch(t, &rec, false) == NODE_RECORD_SIZE;
    if (!fetched || (rec.status != NODE_IN_USE && !is_sysop())) {
        emit_crlf();
        emit_fmt_line("\x01N\x01H\x01WNode %d is not in use.\x01N", t);
        return false;
    }
    if (t == gw_session.node_number) {
        emit_crlf();
        emit_line("Talk to yourself on your own time.");
        return false;
    }
    if ((rec.misc_flags & NODE_DO_NOT_DISTURB) && !is_sysop()) {
        emit_crlf();
        emit_fmt_line("\x01N\x01H\x01RDon't bug %s\x01N", (rec.misc_flags & NODE_ANONYMOUS)
                                                              ? "Unknown User"
                                                              : User_Name(rec.user_number));
        return false;
    }
    return true;
}

} // namespace

std::string node_message_path(unsigned node) {
    char path[512];
    std::snprintf(path, sizeof path, "%sMSGS\\N%3.3u.MSG", gw_session.data_dir.c_str(), node);
    return path;
}

std::string user_message_path(unsigned user) {
    char path[512];
    std::snprintf(path, sizeof path, "%sMSGS\\%4.4u.MSG", gw_session.data_dir.c_str(), user);
    return path;
}

void compose_node_message() {
    node_rec own;
    bool own_known = own_record(&own);
    if (message_default_node != 0) {
        node_rec rec;
        if (node_fetch(message_default_node, &rec, false) != NODE_RECORD_SIZE ||
            rec.status != NODE_IN_USE)
            message_default_node = 0;
    }
    if (show_active_nodes(false) == 0) return;
    emit_crlf();
    emit_fmt("\x01N\x01GNumber of node to send message to, \x01HA\x01N\x01Gll, or "
             "\x01HQ\x01N\x01Guit [%u]: \x01H",
             unsigned(message_default_node));
    // Ctrl-C at a pause of the list dropped the rest of it and this prompt:
    // a wait at a prompt nobody sees looks like a hang. It ends the dialogue
    // as Ctrl-C at the prompt would, and the menu is drawn again.
    if (output_aborted) return;
    int32_t choice = read_choice(false, "QA", gw_session.node_count);
    if (choice == -1 || choice == -'Q') return;
    bool to_all = choice == -'A';
    int target = 0;
    if (!to_all) {
        target = choice == 0 ? message_default_node : int(choice);
        if (target < 1 || target > gw_session.node_count) return;
        if (!single_target_allowed(target)) return;
        message_default_node = uint8_t(target);
    }
    emit_text("\x01N\x01H\x01YMessage: ");
    char text[MESSAGE_TEXT_MAX + 1] = "";
    if (!read_text_line(text, MESSAGE_TEXT_MAX, MESSAGE_FIELD_ATTR)) return;
    // An unreadable own record hides the sender's name rather than risk
    // naming an anonymous caller.
    bool anonymous = !own_known || (own.misc_flags & NODE_ANONYMOUS);
    std::string message = build_message(anonymous ? "Unknown User" : gw_session.user_name.c_str(),
                                        to_all ? "everyone" : "you", text);
    std::vector<node_rec> recs;
    int readable = node_list_read(gw_session.node_count, &recs);
    // A node whose record could not be read cannot be told from one that
    // takes no message; the one it was meant for is told it was not sent,
    // as a failed read is reported everywhere else.
    if (!to_all && target > readable) emit_line("Error reading file.");
    std::vector<int> delivered;
    // Whose message files are there is read once from MSGS for all of them.
    pf_hold_listings(true);
    for (int n = 1; n <= readable; n++) {
        bool addressed = to_all ? n != gw_session.node_number : n == target;
        if (addressed && takes_message(recs[size_t(n - 1)]) &&
            write_to_message_file(n, message.c_str()))
            delivered.push_back(n);
    }
    pf_hold_listings(false);
    raise_message_flags(delivered);
}

void append_node_message(int n, const char* text) {
    if (n < 1 || !write_to_message_file(n, text)) return;
    raise_message_flags({n});
}

/* After a hang-up the user flag is not raised again: it tells whoever is on
   this node about their own file, and the next caller here is somebody else,
   who would be sent to open a file that was never theirs. What was not shown
   waits in the user's file for the host to announce at the user's next
   log-on. */
void show_user_messages(uint16_t user) {
    node_rec rec;
    bool known = own_record(&rec);
    if (known && (rec.misc_flags & NODE_USER_MSG))
        node_change_flags(gw_session.node_number, 0, NODE_USER_MSG);
    if (!show_and_empty(user_message_path(user)).seen) return;
    if (known && (rec.action == 0 || rec.action == 10)) emit_crlf();
}

// The node's messages belong to whoever is on the node, so what a caller who
// hung up did not see is flagged for the next one, and only when there is
// something left.
void show_node_messages() {
    node_change_flags(gw_session.node_number, 0, NODE_NODE_MSG);
    shown_messages m = show_and_empty(node_message_path(gw_session.node_number));
    if (!m.seen && m.kept) node_change_flags(gw_session.node_number, NODE_NODE_MSG, 0);
}

void poll_node_events() {
    // After a hang-up the messages wait in their file for the next caller on
    // this node: shown to nobody, they would be lost.
    if (!check_time()) return;
    node_rec rec;
    if (!own_record(&rec)) return;
    // This reading serves as the watch's look for the rest of its second.
    gw_interrupt_looked_at = node_look_period();
    if (rec.misc_flags & NODE_USER_MSG) show_user_messages(gw_session.user_number);
    if (rec.misc_flags & NODE_NODE_MSG) show_node_messages();
    if (rec.misc_flags & NODE_INTERRUPT) end_interrupted();
}

/* A caller who sits at the main menu would only learn of the host's
   interrupt at the next key, so between keys there the node's own record is
   looked at once a second (one 15-byte read) for the flag alone, at the
   node's own moment of the second (node_look_period). Messages wait for the menu's own poll, which
   shows them between screens rather than over the prompt. */
int64_t gw_interrupt_looked_at = 0;

void watch_for_interrupt() {
    int64_t now = node_look_period();
    if (now == gw_interrupt_looked_at) return;
    gw_interrupt_looked_at = now;
    node_rec rec;
    if (own_record(&rec) && (rec.misc_flags & NODE_INTERRUPT)) end_interrupted();
}
