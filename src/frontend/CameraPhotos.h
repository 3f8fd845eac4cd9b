// --camera-photos: the engine's export of a Game Boy Camera save, worded.
#pragma once

#include "engine/Camera.h"

#include <string>

struct camera_export_t {
    std::string save;    // the save file
    std::string out_dir; // empty: beside the save
    int scale = 1;       // 1 to MAX_SCALE
    bool force = false;  // replace files that exist
};

const int MAX_SCALE = engine::CAMERA_MAX_SCALE;

// Prints a line per file and a summary; gives the exit status.
int export_camera_photos(const camera_export_t& request);

using engine::camera_file_stem;
