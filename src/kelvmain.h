// The front end's entries, for the tests that drive them directly.
#pragma once

#include "Logic.h"

int parse_params(int argc, char** argv);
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

extern const code_text_t rom_s[10];
extern const code_text_t ram_s[5];
