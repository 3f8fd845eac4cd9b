// The one table of actions and options, and what reads it: the parser, the
// dispatch to an action's entry, the help text.
#pragma once

#include <string>
#include <vector>

int parse_params(int argc, char** argv);
// Prints the banner where the action wants it and runs the action; gives the
// exit status.
int dispatch(int action);
void help();
// The action a program started alone on its console runs: --gui.
int desktop_action();

// Every name of the command line's table in English, for the tests that hold
// the documents to it.
struct TableName {
    std::string name;
    bool action;
    bool hidden; // kept out of help, described for troubleshooting only
};
std::vector<TableName> table_names();
