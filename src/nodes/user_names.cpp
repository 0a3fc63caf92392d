// User names from the host's USER\NAME.DAT, looked up by host user number.
// The file is read afresh on every call, so a name the host changes shows at
// the next lookup.
#include "nodes/user_names.h"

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

void set_name(const char* text) {
    std::strncpy(name_buffer, text, NAME_CHARS);
    name_buffer[NAME_CHARS] = '\0';
}

} // namespace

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
    std::string path = gw_session.data_dir + "USER\\NAME.DAT";
    int fd = share_open(path.c_str());
    if (fd < 0) return name_buffer;
    uint32_t offset = uint32_t(n - 1) * uint32_t(gw_session.name_width + 2);
    int64_t length = pf_length(fd);
    if (length < int64_t(offset) || pf_seek(fd, offset, 0) < 0) {
        pf_close(fd);
        return name_buffer;
    }
    char raw[NAME_CHARS] = {};
    int got = share_read(fd, raw, NAME_CHARS);
    pf_close(fd);
    // Only the bytes actually read make the name: a record cut short by the
    // end of the file must not pick up the tail of the text put in first.
    if (got <= 0) return name_buffer;
    int len = 0;
    while (len < got && uint8_t(raw[len]) != NAME_FILL && raw[len] != '\0') len++;
    if (len == 0) {
        set_name("DELETED USER");
        return name_buffer;
    }
    std::memcpy(name_buffer, raw, size_t(len));
    name_buffer[len] = '\0';
    strip_control_bytes(name_buffer);
    return name_buffer;
}
