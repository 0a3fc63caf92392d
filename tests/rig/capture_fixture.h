// Test fixtures around the in-process console: captured from the start of
// every test, with the screen's colour at normal and the output read back
// with out(); or compared with what a run of the output calls gives.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console_capture.h"
#include "terminal/output.h"

class CaptureTest : public ::testing::Test {
  protected:
    console_capture c;
    void SetUp() override {
        capture_begin(&c);
        gw_term.current_attr = 0x07;
    }
    void TearDown() override { capture_end(&c); }
    std::string out() { return capture_output(&c); }
};

// The door's output compared with the output calls it should have made: the
// colours and positions a run of calls writes depend on the terminal state
// it starts from, so expected() runs them from the state of the last
// mark_point() (the start of the test at first) and puts the door's own
// state back after.
class ExpectedOutputTest : public ::testing::Test {
  protected:
    console_capture cap;
    terminal_state before;
    void SetUp() override {
        capture_begin(&cap);
        before = gw_term;
    }
    void TearDown() override { capture_end(&cap); }
    // What the caller sees since the last call.
    std::string output() { return capture_output(&cap); }
    // What emits writes from the terminal state of the last mark.
    std::string expected(const std::function<void()>& emits) {
        terminal_state now = gw_term;
        gw_term = before;
        capture_output(&cap);
        emits();
        std::string out = capture_output(&cap);
        gw_term = now;
        return out;
    }
    // Drops the output so far and takes the terminal state as it is now.
    void mark_point() {
        capture_output(&cap);
        before = gw_term;
    }
};

// The door's output first, then what the expected emits give.
#define EXPECT_OUTPUT(...)                                                                         \
    do {                                                                                           \
        std::string got_ = output();                                                               \
        EXPECT_EQ(got_, __VA_ARGS__);                                                              \
    } while (0)
