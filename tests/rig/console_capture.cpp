// In-process console harness for unit tests.
#include "console_capture.h"

void capture_begin(console_capture*) {}
void capture_keys(console_capture*, const std::string&) {}
std::string capture_output(console_capture*) { return {}; }
void capture_end(console_capture*) {}
std::string make_temp_dir() { return {}; }
void remove_tree(const std::string&) {}
