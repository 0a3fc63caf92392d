// The command tables of the sysop's programs, gwick-host and gwick-sysop.
// As tmux keeps its commands, each command is one row of data: its name, the
// words and options its usage shows, what it does, the options it takes and
// the function that runs it. A program prints its usage from the rows and
// splits its command line by them, so the help it gives and what it accepts
// come from one place.
#pragma once
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// The words and options of one command after its name: the options a
// command takes with a value (--ctrl DIR) and those it takes alone
// (--force), each named in a list of blank-separated names.
struct command_line {
    std::vector<std::string> words;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    // The option's value, "" when it was not given.
    std::string value(const char* name) const;
};

struct tool_command {
    const char* name;
    const char* words;  // after the name, as the usage shows them
    const char* help;   // what it does; a '\n' starts a new paragraph
    const char* valued; // options that take a value
    const char* alone;  // options that stand alone
    int (*run)(const command_line&);
};

// Splits the words after a command's name. A word that starts with '-' and
// is not a number is an option. False, saying why in *why (when given), on
// an option the command does not take or one without its value.
bool parse_command_line(const std::vector<std::string>& args, const char* valued, const char* alone,
                        command_line* out, std::string* why = nullptr);

// The command's name and words after lead, then its help under them, each
// wrapped to 78 columns; the words are broken only between the groups of
// the usage ([--door PATH] stays on one line).
void print_command(FILE* to, const char* lead, const tool_command& c);
