// The host's drop file XTRN.DAT read into the one host_session of the run.
#include "startup/host_session.h"

host_session session;

bool load_host_session() {
    return false;
}
void strip_line_end(std::string&) {}
bool file_exists(const char*) {
    return false;
}
uint32_t parse_hex(const char*) {
    return 0;
}
long parse_decimal(const char*) {
    return 0;
}
