// The front end's entries, for main and for the tests that drive them directly.
#pragma once

#include "frontend/CommandTable.h"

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
int run_gui();
