#include "frontend/CameraPhotos.h"
#include "camera/CameraSave.h"
#include "camera/PngFile.h"
#include "files/Interrupt.h"
#include "files/OutputFile.h"
#include "image/SaveCheck.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>

namespace {

std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02d", n);
    return text;
}

// Reads the whole save; false after saying why not.
bool read_save(const std::string& path, std::vector<uint8_t>& save) {
    FILE* file = platform::open_input(path);
    if (file == nullptr) {
        print_error(RES_FILE_OPEN);
        return false;
    }
    // One byte more than a save holds tells a longer file from a save.
    save.resize(camera::SAVE_SIZE + 1);
    size_t got = std::fread(save.data(), 1, save.size(), file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        print_error(RES_FILE_READ);
        return false;
    }
    save.resize(got);
    if (got != camera::SAVE_SIZE) {
        long long size = platform::file_facts(path).size;
        if (size < 0) size = static_cast<long long>(got);
        say(printf_text(_(">Not a Game Boy Camera save: %s holds %lld bytes, a camera save 131072 "
                          "(128 KB)."),
                        path.c_str(), size));
        output::result(RES_FILE_SIZE);
        output::field("size", size);
        return false;
    }
    return true;
}

enum class Outcome { written, skipped, failed };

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

Outcome write_picture(const camera::picture_t& picture, const std::string& path, int scale,
                      bool force) {
    std::vector<uint8_t> greys(picture.pixels.size());
    for (size_t i = 0; i < greys.size(); i++)
        greys[i] = camera::grey(picture.pixels[i]);
    errno = 0;
    bool ok = false;
    int error = platform::file_facts(path, false).kind != platform::Kind::none
                    ? EEXIST
                    : write_new(picture, path, greys, scale);
    if (error == 0) return Outcome::written;
    if (error == EEXIST && !force) {
        say(printf_text(_("%s exists; skipped (-force replaces it)."), shown(path).c_str()));
        output::emit({{"event", "skipped"}, {"file", path}});
        return Outcome::skipped;
    }
    errno = error;
    if (error == EEXIST) {
        errno = 0;
        // An earlier file is replaced only by a whole picture.
        OutputFile out(path);
        FILE* file = out.open();
        if (file != nullptr) {
            ok = write_stream(file, picture, greys, scale);
            ok = out.commit(ok ? RES_SUCCESS : RES_FILE_WRITE) == RES_SUCCESS && ok;
        }
    }
    if (ok) return Outcome::written;
    error = errno;
    if (error != 0)
        say(printf_text(_(">Cannot write %s: %s"), shown(path).c_str(), std::strerror(error)));
    else
        say(printf_text(_(">Cannot write %s."), shown(path).c_str()));
    nlohmann::ordered_json failure = {{"event", "write_failed"}, {"file", path}};
    if (error != 0) failure["error"] = std::strerror(error);
    output::emit(failure);
    return Outcome::failed;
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

int export_camera_photos(const camera_export_t& request) {
    if (!request.out_dir.empty()) {
        int error = platform::make_directories(request.out_dir);
        if (error != 0) {
            say(printf_text(_(">Cannot write into %s: %s"), shown(request.out_dir).c_str(),
                            std::strerror(error)));
            output::result(RES_FILE_OPEN);
            output::field("out", request.out_dir);
            return 1;
        }
    }
    output::field("file", request.save);
    std::vector<uint8_t> save;
    if (!read_save(request.save, save)) return 1;

    // The camera itself goes by the marker and the check bytes of each copy.
    SaveCheck::album_t check = SaveCheck::camera_album(save.data(), save.size());
    if (!check.any_marker()) {
        say(printf_text(_(">Not a Game Boy Camera save: %s has no album marker."),
                        request.save.c_str()));
        output::result(RES_FAILURE);
        output::field("album", "no_marker");
        return 1;
    }
    camera::album_t album = camera::read_album(save, check.use_copy());
    const char* album_state = check.damaged() ? "damaged" : check.use_copy() ? "copy" : "first";
    if (check.damaged())
        say(_("Warning: neither copy of the album's slot list agrees with its check bytes; the "
              "album may be damaged."));
    else if (check.use_copy() && !check.first_marker)
        say(_("The album's slot list has no marker; its copy is used."));
    else if (check.use_copy())
        say(_("The album's slot list fails its check bytes; its copy is used."));
    if (album.copies_disagree && !check.use_copy())
        say(_("The two copies of the album's slot list disagree; the first one is used."));

    const std::string stem = camera_file_stem(request.save, request.out_dir);
    std::vector<std::string> written;
    bool failed = false;
    // A signal ends the export at once, but takes the picture being written with it.
    interrupt::arm(nullptr, nullptr);
    // `what` is the picture's document without the file, for -json.
    auto put = [&](const camera::picture_t& picture, const std::string& label,
                   const std::string& path, nlohmann::ordered_json what) {
        switch (write_picture(picture, path, request.scale, request.force)) {
        case Outcome::written:
            say(label + shown(path));
            written.push_back(path);
            what["file"] = path;
            what["width"] = picture.width * request.scale;
            what["height"] = picture.height * request.scale;
            output::emit(what);
            break;
        case Outcome::skipped: break;
        case Outcome::failed: failed = true; break;
        }
    };
    for (const camera::slot_t& s : album.photos)
        put(camera::slot_photo(save, s.slot),
            printf_text(_("Photo %02d (slot %02d): "), int(s.number), int(s.slot)),
            stem + "-photo-" + two_digits(s.number) + ".png",
            {{"event", "picture"}, {"kind", "photo"}, {"number", s.number}, {"slot", s.slot}});
    for (const camera::slot_t& s : album.recovered)
        put(camera::slot_photo(save, s.slot),
            printf_text(_("Deleted photo (slot %02d): "), int(s.slot)),
            stem + "-deleted-slot-" + two_digits(s.slot) + ".png",
            {{"event", "picture"}, {"kind", "deleted"}, {"slot", s.slot}});
    put(camera::game_face(save), _("Game face: "), stem + "-face.png",
        {{"event", "picture"}, {"kind", "face"}});
    interrupt::disarm();

    say(printf_text(_("Photos: %zu, deleted photos recovered: %zu, empty slots: %d."),
                    album.photos.size(), album.recovered.size(), int(album.empty)));
    output::result(failed ? RES_FILE_WRITE : RES_SUCCESS);
    output::field("album", album_state);
    output::field("copies_disagree", album.copies_disagree);
    output::field("photos", album.photos.size());
    output::field("deleted_recovered", album.recovered.size());
    output::field("empty_slots", album.empty);
    output::field("files", written);
    return failed ? 1 : 0;
}
