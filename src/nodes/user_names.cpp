// User names from the host's USER\NAME.DAT, looked up by host user number.
// The file is read afresh on every call, or once for a whole list, so a name
// the host changes shows at the next lookup.
#include "nodes/user_names.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nodes/door_nodes.h"
#include "platform/files.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"
#include "startup/text_helpers.h"
#include "terminal/output.h"

namespace {

constexpr int NAME_CHARS = 25; // only this much of a 30-wide name is used
constexpr uint8_t NAME_FILL = 0x03;

char name_buffer[NAME_CHARS + 1];

// The span of records a list read, while the list is being shown.
struct name_span {
    bool active = false;
    uint16_t first = 0;
    uint16_t last = 0;
    std::string raw; // what the file held of records first..last
};
name_span g_span;

void set_name(const char* text) {
    std::strncpy(name_buffer, text, NAME_CHARS);
    name_buffer[NAME_CHARS] = '\0';
}

int64_t record_size() {
    return int64_t(gw_session.name_width) + 2;
}

/* NAME.DAT is the host's, and no door locks it, so it is opened read-only
   (a sysop may keep it owned by the BBS) and read with one plain read per
   span, without a lock around it. What the file holds of the span lands in
   raw; a span past its end reads short or nothing. */
bool read_name_records(uint16_t first, uint16_t last, std::string* raw) {
    raw->clear();
    std::string path = gw_session.data_dir + "USER\\NAME.DAT";
    int fd = share_open_readonly(path.c_str());
    if (fd < 0) return false;
    int64_t offset = int64_t(first - 1) * record_size();
    int64_t want = int64_t(last - first) * record_size() + NAME_CHARS;
    raw->resize(size_t(want));
    long got = pf_peek_at(fd, offset, raw->data(), long(want));
    pf_close(fd);
    raw->resize(got > 0 ? size_t(got) : 0);
    return true;
}

// The name in the record at `at` of raw, into the buffer. Only the bytes
// actually read make the name: a record cut short by the end of the file
// must not pick up the tail of the text put in first.
void name_from(const std::string& raw, size_t at) {
    if (at >= raw.size()) return;
    size_t got = std::min<size_t>(raw.size() - at, NAME_CHARS);
    size_t len = 0;
    while (len < got && uint8_t(raw[at + len]) != NAME_FILL && raw[at + len] != '\0') len++;
    if (len == 0) {
        set_name("DELETED USER");
        return;
    }
    std::memcpy(name_buffer, raw.data() + at, len);
    name_buffer[len] = '\0';
    strip_control_bytes(name_buffer);
}

} // namespace

void begin_name_list(uint16_t first, uint16_t last) {
    end_name_list();
    if (door_nodes_active() || first == 0 || last < first) return;
    g_span.active = read_name_records(first, last, &g_span.raw);
    g_span.first = first;
    g_span.last = last;
}

void end_name_list() {
    g_span = name_span{};
}

const char* User_Name(uint16_t n) {
    set_name("UNKNOWN USER");
    if (door_nodes_active()) {
        set_name(door_node_user_name(n).c_str());
        return name_buffer;
    }
    if (n == 0) {
        emit_line("\aUser_Name: called with zero usernumber");
        return name_buffer;
    }
    if (g_span.active && n >= g_span.first && n <= g_span.last) {
        name_from(g_span.raw, size_t(int64_t(n - g_span.first) * record_size()));
        return name_buffer;
    }
    std::string raw;
    if (read_name_records(n, n, &raw)) name_from(raw, 0);
    return name_buffer;
}
