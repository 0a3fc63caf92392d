// Shared fixture of the node-network unit tests: a scratch BBS data layout
// (NODE.DAB, USER/NAME.DAT, MSGS/) around the in-process console capture.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console_capture.h"
#include "file_bytes.h"
#include "nodes/node_records.h"
#include "nodes/node_status.h"
#include "platform/files.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"

inline node_rec in_use(uint16_t user, uint8_t action = 0, uint16_t flags = 0) {
    node_rec r{};
    r.status = NODE_IN_USE;
    r.action = action;
    r.user_number = user;
    r.misc_flags = flags;
    return r;
}

class NodeFixture : public ::testing::Test {
  protected:
    console_capture cap;
    std::string dir; // with a trailing slash

    void SetUp() override {
        capture_begin(&cap);
        dir = cap.temp_dir + "/";
        // Tests print many lines; paging is another subsystem's business.
        gw_session.screen_rows = 255;
        gw_session.program_count = 2;
        gw_session.program_names = {"Glimmr Wick", ""};
        gw_session.chat_partner_name = "Chat Partner";
        mkdir((dir + "MSGS").c_str(), 0777);
        mkdir((dir + "USER").c_str(), 0777);
        write_names({"Test Caller", "Second Caller", "Third Caller", "Fourth Caller"}, 25);
        write_nodes(std::vector<node_rec>(4, node_rec{}));
    }

    void TearDown() override {
        if (gw_session.node_file >= 0) pf_close(gw_session.node_file);
        gw_session.node_file = -1;
        capture_end(&cap);
    }

    // Rewrites NODE.DAB with these records and reopens the session's handle.
    void write_nodes(const std::vector<node_rec>& recs) {
        std::string raw;
        for (const node_rec& r : recs) {
            uint8_t b[NODE_RECORD_SIZE];
            encode_node_rec(r, b);
            raw.append(reinterpret_cast<char*>(b), NODE_RECORD_SIZE);
        }
        if (gw_session.node_file >= 0) pf_close(gw_session.node_file);
        write_bytes(dir + "NODE.DAB", raw);
        gw_session.node_file = pf_open((dir + "NODE.DAB").c_str(), PF_RDWR);
        ASSERT_GE(gw_session.node_file, 0);
    }

    void put_node(int n, const node_rec& r) {
        uint8_t b[NODE_RECORD_SIZE];
        encode_node_rec(r, b);
        put_bytes_at(dir + "NODE.DAB", off_t(n - 1) * NODE_RECORD_SIZE,
                     std::string(reinterpret_cast<char*>(b), NODE_RECORD_SIZE));
    }

    node_rec get_node(int n) {
        std::string raw = read_bytes(dir + "NODE.DAB");
        size_t at = size_t(n - 1) * NODE_RECORD_SIZE;
        if (raw.size() < at + NODE_RECORD_SIZE) return node_rec{};
        return decode_node_rec(reinterpret_cast<const uint8_t*>(raw.data() + at));
    }

    void write_names(const std::vector<std::string>& names, int width) {
        std::string raw;
        for (const std::string& n : names) {
            std::string rec = n.substr(0, size_t(width));
            rec.resize(size_t(width), '\x03');
            raw += rec + "\r\n";
        }
        write_bytes(dir + "USER/NAME.DAT", raw);
        gw_session.name_width = width;
    }

    std::string node_file_text(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "MSGS/N%03d.MSG", n);
        return read_bytes(dir + name);
    }

    bool node_file_exists(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "MSGS/N%03d.MSG", n);
        return access((dir + name).c_str(), F_OK) == 0;
    }

    // Starts the screen from normal colour, with nothing pending.
    void settle() {
        set_color(7);
        gw_term.line_count = 0;
        capture_output(&cap);
    }

    // What the output layer makes of a text with attribute codes, starting
    // from normal colour: the expected screen bytes of a test.
    std::string render(const std::string& codes) {
        settle();
        emit_text(codes.c_str());
        std::string out = capture_output(&cap);
        settle();
        return out;
    }

    // Both the caller's output and every later check start from normal.
    std::string screen() { return capture_output(&cap); }
};
