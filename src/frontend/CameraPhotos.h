// Turns a Game Boy Camera save into PNG files: the album's photos, the deleted
// ones whose pictures are still there, and the game face. No device involved.
#pragma once

#include <string>

struct camera_export_t {
    std::string save;    // the save file
    std::string out_dir; // empty: beside the save
    int scale = 1;       // 1 to MAX_SCALE
    bool force = false;  // replace files that exist
};

const int MAX_SCALE = 8;

// Prints a line per file and a summary; gives the exit status.
int export_camera_photos(const camera_export_t& request);

// The files' common start: the save's name without its extension, in `dir`
// or else in the save's directory.
std::string camera_file_stem(const std::string& save, const std::string& dir);
