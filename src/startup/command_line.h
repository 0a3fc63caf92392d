// The door's command line: where the host's drop file is, and the options.
//   gwick [OPTIONS] DIRECTORY     the node directory the host wrote into
//   gwick [OPTIONS] FILE          the drop file itself, its type by its name
//   gwick [OPTIONS] N:DIRECTORY   as Synchronet writes it (also SBBSNODE)
#pragma once
#include <string>
#include <vector>

// A place named on the command line: N:path, or a bare argument, which names
// the place only when it is a file or a directory that exists.
struct named_place {
    std::string text;
    bool from_n_colon;
};

struct door_options {
    std::vector<named_place> places; // in the order given
    long node = 0;                   // --node: gives or overrides the node number, 0 when not given
    std::string bbs_name;            // --bbs-name: for drop files that name no BBS
    bool utf8 = false;               // --utf8: the caller's terminal takes UTF-8
    std::string log_path;            // --log: where the door keeps its log, "" for none
    bool help = false;
    bool version = false;
};

// State of the command line, owned by command_line.cpp: the options of this
// run.
extern door_options gw_options;

// Reads argv[1..argc-1] into *out. False for an unknown option, an option
// without its value or a --node that is not a number from 1 to 255; *error
// then says which.
bool parse_command_line(int argc, char** argv, door_options* out, std::string* error);
// The text of --help, one line per entry, without line ends.
std::vector<std::string> help_lines();
