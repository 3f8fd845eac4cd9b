/*
 * Runs the engine's camera export and words it twice, as lines for the screen and as JSON events.
 * During the export the engine calls back into an observer, which tells the album's state and then
 * each picture. Once it returns, the outcome is turned into a closing message, the result fields
 * and an exit status of 0 or 1. The observer arms the interrupt handling and the function disarms
 * it after the export.
 */
#include "frontend/CameraPhotos.h"

#include "files/Interrupt.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace {

// Says each picture as the engine is done with it, and the album's state before them.
struct Words : engine::CameraObserver {
    // The first matching case wins, so a damaged album is never also said to use its copy. With
    // `use_copy` set, `first_marker` tells the two reasons apart: false means the marker is
    // missing, true that the check bytes failed.
    void album(const engine::CameraAlbum& a) override {
        if (a.damaged)
            say(_("Warning: neither copy of the album's slot list agrees with its check bytes; "
                  "the album may be damaged."));
        else if (a.use_copy && !a.first_marker)
            say(_("The album's slot list has no marker; its copy is used."));
        else if (a.use_copy)
            say(_("The album's slot list fails its check bytes; its copy is used."));
        // Stands apart from the chain above, so it can follow the damage warning too. With the
        // copy in use it stays silent, as a line above may have said why.
        if (a.copies_disagree && !a.use_copy)
            say(_("The two copies of the album's slot list disagree; the first one is used."));
        // A signal ends the export at once, but takes the picture being written with it.
        interrupt::arm(nullptr, nullptr);
    }

    void picture(const engine::CameraPicture& p) override {
        using Result = engine::CameraPicture::Result;
        using Kind = engine::CameraPicture::Kind;
        if (p.result == Result::skipped) {
            say(printf_text(_("%s exists; skipped (-force replaces it)."), shown(p.path).c_str()));
            output::emit({{"event", "skipped"}, {"file", p.path}});
            return;
        }
        if (p.result == Result::failed) {
            // An error of 0 means there is no system reason to give, so strerror is not asked and
            // the event below has no "error" key.
            if (p.error != 0)
                say(printf_text(_(">Cannot write %s: %s"), shown(p.path).c_str(),
                                std::strerror(p.error)));
            else
                say(printf_text(_(">Cannot write %s."), shown(p.path).c_str()));
            nlohmann::ordered_json failure = {{"event", "write_failed"}, {"file", p.path}};
            if (p.error != 0) failure["error"] = std::strerror(p.error);
            output::emit(failure);
            return;
        }
        nlohmann::ordered_json what = {{"event", "picture"}};
        std::string label;
        // Only a photo has both numbers: number 3 in slot 5 gives "Photo 03 (slot 05): ". A
        // deleted one has just its slot, a face neither.
        switch (p.kind) {
        case Kind::photo:
            label = printf_text(_("Photo %02d (slot %02d): "), p.number, p.slot);
            what["kind"] = "photo";
            what["number"] = p.number;
            what["slot"] = p.slot;
            break;
        case Kind::deleted:
            label = printf_text(_("Deleted photo (slot %02d): "), p.slot);
            what["kind"] = "deleted";
            what["slot"] = p.slot;
            break;
        case Kind::face:
            label = _("Game face: ");
            what["kind"] = "face";
            break;
        }
        say(label + shown(p.path));
        // The event carries the path as it is; only the screen line passes it through shown().
        what["file"] = p.path;
        what["width"] = p.width;
        what["height"] = p.height;
        output::emit(what);
    }
};

} // namespace

int export_camera_photos(const camera_export_t& request) {
    using Stop = engine::CameraOutcome::Stop;
    Words words;
    engine::CameraOutcome o = engine::export_camera_photos(
        {request.save, request.out_dir, request.scale, request.force}, words);
    // Comes before the first return, so no way out of this function leaves the handling armed.
    interrupt::disarm();
    // Handled ahead of the "file" field: this failure concerns the output directory and reports
    // "out" instead.
    if (o.stop == Stop::out_dir) {
        say(printf_text(_(">Cannot write into %s: %s"), shown(request.out_dir).c_str(),
                        std::strerror(o.error)));
        output::result(RES_FILE_OPEN);
        output::field("out", request.out_dir);
        return 1;
    }
    output::field("file", request.save);
    switch (o.stop) {
    case Stop::open: print_error(RES_FILE_OPEN); return 1;
    case Stop::read: print_error(RES_FILE_READ); return 1;
    case Stop::size:
        say(printf_text(_(">Not a Game Boy Camera save: %s holds %lld bytes, a camera save 131072 "
                          "(128 KB)."),
                        request.save.c_str(), o.size));
        output::result(RES_FILE_SIZE);
        output::field("size", o.size);
        return 1;
    case Stop::no_marker:
        say(printf_text(_(">Not a Game Boy Camera save: %s has no album marker."),
                        request.save.c_str()));
        output::result(RES_FAILURE);
        output::field("album", "no_marker");
        return 1;
    // The export ran to its end, though single pictures may have failed.
    default: break;
    }
    say(printf_text(_("Photos: %zu, deleted photos recovered: %zu, empty slots: %d."),
                    o.album.photos, o.album.recovered, o.album.empty));
    // A failed picture does not hold back the summary or the counts; it changes the result code
    // and makes the exit status 1.
    output::result(o.failed ? RES_FILE_WRITE : RES_SUCCESS);
    output::field("album", o.album.state());
    output::field("copies_disagree", o.album.copies_disagree);
    output::field("photos", o.album.photos);
    output::field("deleted_recovered", o.album.recovered);
    output::field("empty_slots", o.album.empty);
    output::field("files", o.written);
    return o.failed ? 1 : 0;
}
