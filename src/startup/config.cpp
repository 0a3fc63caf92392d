// GWICK.CFG: significant lines and the eight game settings.
#include "startup/config.h"

game_settings settings;

void load_config_lines() {}
const char* config_line(int) {
    return "";
}
int config_line_count() {
    return 0;
}
void load_settings() {}
void trim_config_line(char*) {}
