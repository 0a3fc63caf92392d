// The reset of every module's program-wide state, owner by owner.
#include "startup/door_state.h"

#include "game/menu.h"
#include "game/sentences.h"
#include "nodes/door_nodes.h"
#include "nodes/node_messages.h"
#include "nodes/node_status.h"
#include "players/players.h"
#include "sharedfile/shared_file.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/door32_drop.h"
#include "startup/door_log.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/share_report.h"

void reset_door_state() {
    // startup: host_session.cpp, config.cpp, door32_drop.cpp, command_line.cpp,
    // door_log.cpp
    gw_options = door_options{};
    gw_session = host_session{};
    gw_session.desqview_version = SCHEDULER_VERSION;
    gw_settings = game_settings{};
    gw_config_ahead = config_read_ahead{};
    gw_door32 = door32_line{};
    reset_door_log();
    // terminal: output.cpp (output_aborted too), input.cpp
    reset_terminal_state();
    reset_input_state();
    // sharedfile: shared_file.cpp
    locking_works = false;
    reset_lock_table();
    install_door_reporter(report_to_caller, caller_waits_on);
    // players: players.cpp
    gw_player_header = player_file_header{};
    gw_player_file = -1;
    gw_caller = player_rec{};
    report_stale = false;
    gw_save_pending = false;
    // game: menu.cpp, sentences.cpp
    reset_menu_state();
    index_rebuilt = false;
    // nodes: node_status.cpp, door_nodes.cpp, node_messages.cpp
    message_default_node = 0;
    gw_interrupt_looked_at = 0;
    reset_door_nodes_state();
}
