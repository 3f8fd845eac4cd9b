// A Game Boy Camera save turned into PNG files: the album's photos, the
// deleted ones whose pictures are still there, and the game face. No device,
// and no words: what happened is told as facts, picture by picture.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace engine {

struct CameraRequest {
    std::string save;    // the save file
    std::string out_dir; // empty: beside the save
    int scale = 1;       // 1 to CAMERA_MAX_SCALE
    bool force = false;  // replace files that exist
};

const int CAMERA_MAX_SCALE = 8;

// Which copy of the slot list the album goes by, and what was wrong with the other.
struct CameraAlbum {
    bool damaged = false;      // neither copy's check bytes agree
    bool use_copy = false;     // the second copy is used
    bool first_marker = false; // the first copy has its marker
    bool copies_disagree = false;
    size_t photos = 0;
    size_t recovered = 0;
    int empty = 0;
    // "first", "copy" or "damaged".
    const char* state() const { return damaged ? "damaged" : use_copy ? "copy" : "first"; }
};

struct CameraPicture {
    enum class Kind { photo, deleted, face } kind = Kind::photo;
    int number = 0; // a photo's place in the album
    int slot = 0;
    std::string path;
    int width = 0, height = 0; // as written, scaled
    enum class Result { written, skipped, failed } result = Result::written;
    int error = 0; // the system's error of a failure, 0 when none is known
};

// Called on the export's thread: the album once it is known, then each picture
// once it is written, skipped or failed.
struct CameraObserver {
    virtual ~CameraObserver() = default;
    virtual void album(const CameraAlbum&) {}
    virtual void picture(const CameraPicture&) {}
};

struct CameraOutcome {
    enum class Stop {
        none,      // the album was exported (some pictures may have failed)
        out_dir,   // the folder to write into could not be made (`error`)
        open,      // the save could not be opened
        read,      // or read
        size,      // it holds `size` bytes, not a camera save's
        no_marker, // no copy of the slot list has the album's marker
    } stop = Stop::none;
    int error = 0;
    long long size = 0;
    CameraAlbum album;
    std::vector<std::string> written;
    bool failed = false; // a picture could not be written
};

CameraOutcome export_camera_photos(const CameraRequest& request, CameraObserver& observer);

// The files' common start: the save's name without its extension, in `dir`
// or else in the save's directory.
std::string camera_file_stem(const std::string& save, const std::string& dir);

} // namespace engine
