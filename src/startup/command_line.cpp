// The door's command line, read from one table of options with their help
// text, so the parser and --help can never disagree.
#include "startup/command_line.h"

#include <cstdlib>

#include "startup/game_name.h"
#include "startup/text_helpers.h"

// Turns the argument vector into a door_options and prints the help from the same table of
// options. The parser walks the arguments once: whatever starts with two dashes goes to
// take_option, which finds its table entry, settles its value and calls the entry's store
// function, and the rest is kept as places in order. The first bad option ends the walk with a
// message in *error, and what was stored before it stays in *out. Nothing here touches gw_options
// itself; the caller chooses where the result goes.
door_options gw_options;

namespace {

constexpr long NODE_MAX = 255;

struct option_entry {
    const char* name;
    const char* value; // the value's name in the help, nullptr for a flag
    const char* help;
    // Stores the option (value is "" for a flag); false with *error set when
    // the value is no good.
    bool (*store)(door_options* o, const std::string& value, std::string* error);
};

// Accepts the value only when strtol consumes all of it, so "12a" is refused. An empty value needs
// its own test, because there the end pointer already stands on the terminator. A number too large
// for a long comes back as LONG_MAX and fails the range test.
bool store_node(door_options* o, const std::string& value, std::string* error) {
    char* end = nullptr;
    long node = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || node < 1 || node > NODE_MAX) {
        *error = "--node takes a node number from 1 to 255, not \"" + value + "\".";
        return false;
    }
    o->node = node;
    return true;
}

// The limit passed is the text's own length, where the drop file readers pass a fixed maximum.
bool store_bbs_name(door_options* o, const std::string& value, std::string*) {
    o->bbs_name = name_field(value, value.size());
    return true;
}

bool store_utf8(door_options* o, const std::string&, std::string*) {
    o->utf8 = true;
    return true;
}

bool store_log(door_options* o, const std::string& value, std::string*) {
    o->log_path = value;
    return true;
}

bool store_help(door_options* o, const std::string&, std::string*) {
    o->help = true;
    return true;
}

bool store_version(door_options* o, const std::string&, std::string*) {
    o->version = true;
    return true;
}

// A new option needs an entry here and a store function; parser and help both pick it up from the
// table. A nullptr value name is what makes an entry a flag.
const option_entry OPTIONS[] = {
    {"--node", "N", "the node number (1 to 255); needed for CHAIN.TXT, overrides the drop file's",
     store_node},
    {"--bbs-name", "TEXT", "the BBS name for the closing line when the drop file gives none",
     store_bbs_name},
    {"--utf8", nullptr, "the caller's terminal takes UTF-8 instead of CP437", store_utf8},
    {"--log", "PATH", "keep the door's log in PATH", store_log},
    {"--help", nullptr, "print this text and end", store_help},
    {"--version", nullptr, "print the game's version and end", store_version},
};

// Names must match in full and in case: "--NODE" or "--nod" finds nothing.
const option_entry* find_option(const std::string& name) {
    for (const option_entry& e : OPTIONS)
        if (name == e.name) return &e;
    return nullptr;
}

/* One option at argv[*i], as "--name VALUE" or "--name=VALUE"; *i moves past
   the value it took. */
bool take_option(int argc, char** argv, int* i, door_options* out, std::string* error) {
    std::string arg = argv[*i];
    size_t eq = arg.find('=');
    // Without "=" eq is npos and the whole argument is the name. Only the first "=" splits, so
    // "--log=a=b" gives the value "a=b".
    std::string name = arg.substr(0, eq);
    const option_entry* e = find_option(name);
    if (e == nullptr) {
        *error = "Unknown option " + name + " (gwick --help lists them).";
        return false;
    }
    std::string value;
    if (e->value == nullptr) {
        if (eq != std::string::npos) {
            *error = name + " takes no value.";
            return false;
        }
    } else if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
    } else if (*i + 1 < argc) {
        // Moving *i also moves the caller's loop, which keeps the value from being read again as a
        // place. The next argument is taken whatever it looks like, even if it starts with two
        // dashes.
        value = argv[++*i];
    } else {
        *error = name + " needs a value: " + name + " " + e->value + ".";
        return false;
    }
    return e->store(out, value, error);
}

} // namespace

// Every argument that is no option is a place; start-up picks among them.
bool parse_command_line(int argc, char** argv, door_options* out, std::string* error) {
    *out = door_options{};
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-') {
            if (!take_option(argc, argv, &i, out, error)) return false;
        } else if ((arg[0] == 'N' || arg[0] == 'n') && arg[1] == ':') {
            // The two characters "N:" are dropped from the text and remembered in the flag
            // instead.
            out->places.push_back({arg + 2, true});
        } else {
            out->places.push_back({arg, false});
        }
    }
    return true;
}

std::vector<std::string> help_lines() {
    std::vector<std::string> lines = {
        std::string(GAME_NAME) + ", a word-puzzle door for BBS hosts.",
        "",
        "Usage: gwick [OPTIONS] NODE-DIRECTORY",
        "       gwick [OPTIONS] DROP-FILE",
        "       gwick [OPTIONS] N:NODE-DIRECTORY    (or the directory in SBBSNODE)",
        "",
        "Run it from the game directory (the one with GWICK.CFG and GWSOURCE.TXT).",
        "",
        "Options:",
    };
    for (const option_entry& e : OPTIONS) {
        std::string left = std::string("  ") + e.name + (e.value ? std::string(" ") + e.value : "");
        // Pads the left column to 18 characters, or adds one space when it is already that wide: "
        // --bbs-name TEXT" has 17 and gets one space, "  --node N" has 10 and gets eight.
        left.resize(left.size() < 18 ? 18 : left.size() + 1, ' ');
        lines.push_back(left + e.help);
    }
    lines.insert(
        lines.end(),
        {
            "",
            "Drop files looked for in a node directory, in this order, in any case:",
            "  XTRN.DAT      Synchronet",
            "  DOOR32.SYS    the node list is the game's own (GWNODES.DAB)",
            "  DOOR.SYS      likewise",
            "  DORINFO#.DEF  likewise; DORINFO1.DEF to DORINFO9.DEF for nodes 1 to 9,",
            "                DORINFO0.DEF for 10, DORINFOA.DEF to DORINFOZ.DEF for 11 to 36",
            "  CHAIN.TXT     likewise; give the node with --node",
        });
    return lines;
}
