// The telnet line. The host has answered the call and negotiated whatever
// it wanted before starting the door, so the door negotiates nothing: it
// only keeps telnet commands and subnegotiations from ever being read as
// keys, and doubles a data byte 0xFF on the way out. CR LF and CR NUL are
// left to the console's key reading, which takes either as one Enter.
#include "platform/telnet_line.h"

// libtelnet.h uses size_t without including its header.
#include <cstddef>

#include <libtelnet.h>
#include <string>
#include <sys/socket.h>

#include "platform/console.h"

namespace {

telnet_t* g_telnet = nullptr;
// Where the events of the call in progress put their bytes.
std::string* g_sink = nullptr;
bool g_receiving = false;

// No option is supported: every option event passes through untouched.
const telnet_telopt_t NO_OPTIONS[] = {{-1, 0, 0}};

/* The caller's data bytes arrive as data events; commands, negotiations and
   subnegotiations arrive as events of their own and are dropped here. While
   receiving, anything libtelnet would send back is dropped too: the door
   answers no negotiation, the host has done that. While sending, the send
   events carry the escaped bytes for the wire. */
void on_event(telnet_t*, telnet_event_t* ev, void*) {
    if (g_sink == nullptr) return;
    if (ev->type == TELNET_EV_DATA && g_receiving)
        g_sink->append(ev->data.buffer, ev->data.size);
    else if (ev->type == TELNET_EV_SEND && !g_receiving)
        g_sink->append(ev->data.buffer, ev->data.size);
}

void from_wire(const uint8_t* bytes, size_t len, std::string* data) {
    g_sink = data;
    g_receiving = true;
    telnet_recv(g_telnet, reinterpret_cast<const char*>(bytes), len);
    g_sink = nullptr;
}

void to_wire(const uint8_t* bytes, size_t len, std::string* wire) {
    g_sink = wire;
    g_receiving = false;
    telnet_send(g_telnet, reinterpret_cast<const char*>(bytes), len);
    g_sink = nullptr;
}

bool is_stream_socket(int fd) {
    // getsockopt fails on a descriptor that is no socket (ENOTSOCK) or not
    // open (EBADF), so it alone tells.
    if (fd < 0) return false;
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

} // namespace

bool telnet_line_attach(int fd) {
    if (!is_stream_socket(fd)) return false;
    if (g_telnet == nullptr) {
        // Proxy mode: libtelnet keeps no option state and answers nothing.
        g_telnet = telnet_init(NO_OPTIONS, on_event, TELNET_FLAG_PROXY, nullptr);
        if (g_telnet == nullptr) return false;
    }
    console_attach(fd, fd);
    console_set_filters(from_wire, to_wire);
    return true;
}
