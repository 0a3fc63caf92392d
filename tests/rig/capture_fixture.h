// A test fixture around the in-process console: captured from the start of
// every test, with the screen's colour at normal, and the output read back
// with out().
#pragma once
#include <gtest/gtest.h>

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
