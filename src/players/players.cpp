// GWUSERS.GAM: the player file shared by every node.
#include "players/players.h"

player_file_header player_header = {};
int player_file = -1;
bool report_stale = false;
player_rec caller = {};

void encode_player_header(const player_file_header&, uint8_t[PLAYER_HEADER_SIZE]) {}
player_file_header decode_player_header(const uint8_t[PLAYER_HEADER_SIZE]) { return {}; }
void encode_player_rec(const player_rec&, uint8_t[PLAYER_RECORD_SIZE]) {}
player_rec decode_player_rec(const uint8_t[PLAYER_RECORD_SIZE]) { return {}; }
void open_player_file() {}
void write_player_header() {}
int read_player(int, player_rec*, bool) { return -1; }
void write_player(int, const player_rec*) {}
bool player_login(player_rec*) { return false; }
void save_player(player_rec*, bool) {}
