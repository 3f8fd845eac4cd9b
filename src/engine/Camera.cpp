#include "engine/Camera.h"

#include "camera/CameraSave.h"
#include "camera/PngFile.h"
#include "files/Interrupt.h"
#include "files/OutputFile.h"
#include "image/SaveCheck.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"
#include "results/Result.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace engine {

namespace {

std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02d", n);
    return text;
}

// Reads the whole save; Stop::none when it is a camera save's size.
CameraOutcome::Stop read_save(const std::string& path, std::vector<uint8_t>& save,
                              long long& size) {
    FILE* file = platform::open_input(path);
    if (file == nullptr) return CameraOutcome::Stop::open;
    // One byte more than a save holds tells a longer file from a save.
    save.resize(camera::SAVE_SIZE + 1);
    size_t got = std::fread(save.data(), 1, save.size(), file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return CameraOutcome::Stop::read;
    save.resize(got);
    if (got == camera::SAVE_SIZE) return CameraOutcome::Stop::none;
    size = platform::file_facts(path).size;
    if (size < 0) size = static_cast<long long>(got);
    return CameraOutcome::Stop::size;
}

// Writes the picture and closes the stream; false when any of that failed.
bool write_stream(FILE* file, const camera::picture_t& picture, const std::vector<uint8_t>& greys,
                  int scale) {
    bool ok = write_grey_png(file, picture.width, picture.height, greys.data(), scale);
    // Listed as written once it is on the disk; pipes and devices cannot be synced.
    if (ok)
        ok = platform::flush_and_sync(file);
    else
        std::fflush(file);
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// The picture under a hidden name beside `path` first, then under its own name
// if that is still free: a picture's name only ever holds a whole picture.
// 0, EEXIST when the name was taken meanwhile (nothing written), or errno.
int write_new(const camera::picture_t& picture, const std::string& path,
              const std::vector<uint8_t>& greys, int scale) {
    std::string dir, base;
    platform::split_path(path, dir, base);
    const std::string suffix = ".kelv-XXXXXX";
    size_t room = platform::name_max(dir) - suffix.size() - 1;
    std::string temp = platform::join_path(dir, "." + base.substr(0, room) + suffix);
    FILE* file;
    {
        interrupt::Hold hold;
        file = platform::create_unique(temp, true);
        if (file == nullptr) return errno;
        interrupt::remove_when_killed(1, temp.c_str());
    }
    bool ok = write_stream(file, picture, greys, scale);
    int error = ok ? 0 : errno;
    interrupt::Hold hold;
    if (ok && platform::rename_noreplace(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) platform::remove_now(temp.c_str());
    interrupt::remove_when_killed(1, nullptr);
    if (error == 0) platform::sync_directory_of(path);
    return error;
}

void write_picture(const camera::picture_t& picture, CameraPicture& p, int scale, bool force) {
    std::vector<uint8_t> greys(picture.pixels.size());
    for (size_t i = 0; i < greys.size(); i++)
        greys[i] = camera::grey(picture.pixels[i]);
    errno = 0;
    bool ok = false;
    int error = platform::file_facts(p.path, false).kind != platform::Kind::none
                    ? EEXIST
                    : write_new(picture, p.path, greys, scale);
    p.result = CameraPicture::Result::written;
    if (error == 0) return;
    if (error == EEXIST && !force) {
        p.result = CameraPicture::Result::skipped;
        return;
    }
    errno = error;
    if (error == EEXIST) {
        errno = 0;
        // An earlier file is replaced only by a whole picture.
        OutputFile out(p.path);
        FILE* file = out.open();
        if (file != nullptr) {
            ok = write_stream(file, picture, greys, scale);
            ok = out.commit(ok ? RES_SUCCESS : RES_FILE_WRITE) == RES_SUCCESS && ok;
        }
    }
    if (ok) return;
    p.result = CameraPicture::Result::failed;
    p.error = errno;
}

} // namespace

std::string camera_file_stem(const std::string& save, const std::string& dir) {
    std::string folder, base;
    platform::split_path(save, folder, base);
    std::string::size_type dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    if (!dir.empty())
        return platform::is_separator(dir.back()) ? platform::shown_path(dir + base)
                                                  : platform::join_path(dir, base);
    // The save's own folder, as it was given.
    return save.substr(0, save.size() - platform::base_name(save).size()) + base;
}

CameraOutcome export_camera_photos(const CameraRequest& request, CameraObserver& observer) {
    CameraOutcome o;
    if (!request.out_dir.empty()) {
        o.error = platform::make_directories(request.out_dir);
        if (o.error != 0) {
            o.stop = CameraOutcome::Stop::out_dir;
            return o;
        }
    }
    std::vector<uint8_t> save;
    if ((o.stop = read_save(request.save, save, o.size)) != CameraOutcome::Stop::none) return o;

    // The camera itself goes by the marker and the check bytes of each copy.
    SaveCheck::album_t check = SaveCheck::camera_album(save.data(), save.size());
    if (!check.any_marker()) {
        o.stop = CameraOutcome::Stop::no_marker;
        return o;
    }
    camera::album_t album = camera::read_album(save, check.use_copy());
    o.album.damaged = check.damaged();
    o.album.use_copy = check.use_copy();
    o.album.first_marker = check.first_marker;
    o.album.copies_disagree = album.copies_disagree;
    o.album.photos = album.photos.size();
    o.album.recovered = album.recovered.size();
    o.album.empty = album.empty;
    observer.album(o.album);

    const std::string stem = camera_file_stem(request.save, request.out_dir);
    auto put = [&](const camera::picture_t& picture, CameraPicture p) {
        write_picture(picture, p, request.scale, request.force);
        if (p.result == CameraPicture::Result::written) {
            o.written.push_back(p.path);
            p.width = picture.width * request.scale;
            p.height = picture.height * request.scale;
        }
        if (p.result == CameraPicture::Result::failed) o.failed = true;
        observer.picture(p);
    };
    for (const camera::slot_t& s : album.photos) {
        CameraPicture p;
        p.kind = CameraPicture::Kind::photo;
        p.number = s.number;
        p.slot = s.slot;
        p.path = stem + "-photo-" + two_digits(s.number) + ".png";
        put(camera::slot_photo(save, s.slot), p);
    }
    for (const camera::slot_t& s : album.recovered) {
        CameraPicture p;
        p.kind = CameraPicture::Kind::deleted;
        p.slot = s.slot;
        p.path = stem + "-deleted-slot-" + two_digits(s.slot) + ".png";
        put(camera::slot_photo(save, s.slot), p);
    }
    CameraPicture face;
    face.kind = CameraPicture::Kind::face;
    face.path = stem + "-face.png";
    put(camera::game_face(save), face);
    return o;
}

} // namespace engine
