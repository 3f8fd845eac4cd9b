// The front end's entries, for main and for the tests that drive them directly.
#pragma once

#include <string>
#include <vector>

int parse_params(int argc, char** argv);
// Prints the banner where the action wants it and runs the action; gives the
// exit status.
int dispatch(int action);
void help();
int show_info();
int read_flash();
int write_flash();
int read_ram();
int write_ram();
int erase_flash();
int erase_ram();
int get_romsize();
int get_ramsize();
int list_backups();
int check_image();
int check_save();
int camera_photos();

// Every name of the command line's table in English, for the tests that hold
// the documents to it.
struct TableName {
    std::string name;
    bool action;
    bool hidden; // kept out of help, described for troubleshooting only
};
std::vector<TableName> table_names();
