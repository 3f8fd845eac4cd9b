#include "frontend/Actions.h"

#include "backups/SaveBackup.h"
#include "engine/Digest.h"
#include "files/Interrupt.h"
#include "files/MemoryImage.h"
#include "files/OutputFile.h"
#include "frontend/Archive.h"
#include "frontend/Batch.h"
#include "frontend/CameraPhotos.h"
#include "frontend/DumpLog.h"
#include "frontend/ImageReport.h"
#include "frontend/Readers.h"
#include "frontend/SaveReport.h"
#include "frontend/Version.h"
#include "frontend/WireTrace.h"
#include "frontend/WriteGuard.h"
#include "image/RomImage.h"
#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/i18n.h"
#include "platform/api/calendar.h"
#include "platform/api/clock.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace actions {

size_t Read::expected_bytes() const {
    if (rom()) return static_cast<size_t>(rom_banks(plan.kb)) * ROM_BANK_SIZE;
    return ram_in_one_piece(plan.kb) ? RAM_2K_SIZE
                                     : static_cast<size_t>(ram_banks(plan.kb)) * RAM_BANK_SIZE;
}

int Read::run(FILE* file) {
    Figures figures;
    result = rom() ? device.read_rom(plan, file, figures, cancel)
                   : device.read_ram(plan, file, figures, cancel);
    return result;
}

// One more read of the first `kb` KB, into `stream`, which the read closes.
// Only a failure is reported: what the data proves is the caller's line to
// print. Gives the read's result.
int read_into(engine::Stage stage, int kb, FILE* stream) {
    Read read{stage, {cartridge_options(), kb}, open_device()};
    if (!read.device) {
        if (stream != nullptr) std::fclose(stream);
        return RES_PORT_OPEN;
    }
    arm_cancel(&read.cancel);
    read.run(stream);
    interrupt::disarm();
    if (read.result != RES_SUCCESS) report(read.result);
    return read.result;
}

namespace {

// A signal while the flag is armed only sets it.
std::atomic<bool> interrupted{false};
void arm_flag() {
    interrupted = false;
    interrupt::arm([](void*) { interrupted = true; }, nullptr);
}

// `key` names the cause in the result document where `why` is a text of ours.
bool no_backup(const std::string& why, const char* key = nullptr) {
    output::field("backup", {{"kept", false},
                             {"error", key != nullptr ? key
                                       : why.empty()  ? "read"
                                                      : why}});
    if (why.empty())
        say(_(">No backup of the save could be made; the cartridge was not changed."));
    else
        say(printf_text(
            _(">No backup of the save could be made (%s); the cartridge was not changed."),
            why.c_str()));
    return false;
}

RomImage::difference_t compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return RomImage::compare(a.data(), a.size(), b.data(), b.size());
}

bool same_image(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return compare(a, b).equal;
}

} // namespace

bool same_cartridge(const status_t& before, const status_t& now) {
    return engine::same_cartridge(before, now);
}

namespace {

// A thread's own, as a station runs a read on each.
struct Expected {
    bool known = false;
    bool confirm = false;
    status_t status;
};
thread_local Expected expected;

thread_local bool hold_wanted = false;
thread_local bool stay_armed = false;
thread_local std::unique_ptr<interrupt::Hold> holding;

} // namespace

void hold_until_named() { hold_wanted = true; }

void committing() {
    if (hold_wanted && !holding) holding.reset(new interrupt::Hold);
}

void leave_armed() {
    stay_armed = true;
    interrupt::keep_until_exit();
    holding.reset();
}

void after_commit() {
    if (!hold_wanted) interrupt::disarm();
}

void named() {
    if (!hold_wanted) return;
    hold_wanted = false;
    if (stay_armed) return;
    {
        interrupt::Hold hold;
        interrupt::remove_when_killed(1, nullptr);
    }
    interrupt::disarm();
    // Signals held meanwhile come now, to what stood before the read.
    holding.reset();
}

bool expecting_cartridge() { return expected.known; }

std::string expected_title() {
    if (expected.known && expected.status.logo_ok == 1)
        return RomImage::short_title(expected.status.title);
    return dumplog::status_title();
}

void expect_cartridge(const status_t* status, bool confirm) {
    expected.known = status != nullptr;
    expected.confirm = confirm && expected.known;
    if (status != nullptr) expected.status = *status;
}

bool from_expected_cartridge(const std::vector<uint8_t>* rom) {
    if (!expected.known) return true;
    bool same = true;
    if (rom != nullptr) {
        const size_t at = header::COPY_FROM;
        same = rom->size() >= at + sizeof(expected.status.header) &&
               std::memcmp(rom->data() + at, expected.status.header,
                           sizeof(expected.status.header)) == 0;
    }
    if (same && expected.confirm) {
        status_t now;
        same = status_query(&now) == RES_SUCCESS && same_cartridge(expected.status, now);
    }
    if (same) return true;
    output::result(RES_FAILURE);
    output::field("cartridge_changed", true);
    say(_(">The dump is not the cartridge's: the cartridge changed or was removed during the "
          "read."));
    return false;
}

std::vector<uint8_t> header_of(const std::string& path) {
    std::vector<uint8_t> head(header::END);
    FILE* file = platform::open_input(path);
    size_t got = file != nullptr ? std::fread(head.data(), 1, head.size(), file) : 0;
    if (file != nullptr) std::fclose(file);
    head.resize(got);
    return head;
}

bool from_expected_cartridge(const OutputFile& out, const Read& read) {
    if (!read.rom()) return from_expected_cartridge(nullptr);
    if (!expected.known || out.holding().empty()) return true;
    std::vector<uint8_t> head = header_of(out.holding());
    return from_expected_cartridge(&head);
}

// Keeps a copy of the first `kb` KB of the cartridge's save before a write or
// an erase changes them: the status exchange for the title, then a RAM read.
// `image` is what the write will put there, null for an erase. False after
// saying why not; nothing may then change the cartridge.
bool back_up_save(int kb, const std::vector<uint8_t>* image, Passes& passes,
                  const std::function<bool(const status_t&)>& check) {
    say(_("Backing up the save before it is changed:"));
    passes.next();
    std::string unsafe;
    if (!backup::safe_directory(backup::directory(), unsafe)) {
        output::result(RES_FILE_WRITE);
        return no_backup(unsafe);
    }
    status_t status;
    arm_flag();
    int result = status_query(&status);
    interrupt::disarm();
    if (interrupted) print_error(RES_CANCELED);
    if (result != RES_SUCCESS || interrupted) return no_backup("");
    // A write that cannot fit stops here, before the save is even read.
    if (check && !check(status)) return false;

    // The original is about to go: only a copy that two reads agree on is kept.
    class Told : public Figures {
    public:
        explicit Told(Passes& p) : passes(p) {}
        void event(const engine::Event& e) override {
            if (e.kind != engine::Event::Kind::save_read_again) return;
            say(e.reads == 1 ? _("Reading the save a second time to prove the backup")
                             : _("The two reads of the save differ; reading it a third time"));
            if (e.reads == 1)
                passes.next();
            else
                passes.more();
        }

    private:
        Passes& passes;
    } told(passes);
    engine::CancelToken cancel;
    arm_cancel(&cancel);
    engine::AgreedSave read = reader().read_save_agreed({cartridge_options(), kb}, told, cancel);
    interrupt::disarm();
    if (read.code != RES_SUCCESS) {
        if (read.open_failure) {
            print_error(RES_PORT_OPEN);
            explain_open_failure(*read.open_failure);
        } else {
            report(read.code);
        }
        return no_backup("");
    }
    if (!read.agreed) {
        output::result(RES_FAILURE);
        return no_backup(_("the reads of the save never agreed; check the cartridge's "
                           "contacts"),
                         "reads_differ");
    }
    const std::vector<uint8_t>& save = read.bytes;
    const int reads = read.reads;
    // The save read must be this cartridge's, still seated as it was.
    status_t seated;
    arm_flag();
    result = status_query(&seated);
    interrupt::disarm();
    if (interrupted) print_error(RES_CANCELED);
    if (result != RES_SUCCESS || interrupted) return no_backup("");
    if (!same_cartridge(status, seated)) {
        output::result(RES_FAILURE);
        return no_backup(_("the cartridge changed or was removed during the backup"),
                         "cartridge_changed");
    }

    std::time_t now = clock_seconds();
    std::tm when{};
    platform::local_time(now, when);
    backup::Kept kept;
    arm_flag();
    {
        // Written whole or not at all: a signal waits until the file is complete.
        interrupt::Hold hold;
        kept = backup::keep(backup::directory(), backup::name_title(status.title), when, save);
    }
    interrupt::disarm();
    if (interrupted) {
        // A Ctrl-C during the store still stops the run before the cartridge changes.
        if (kept.outcome == backup::Kept::saved) std::remove(kept.path.c_str());
        print_error(RES_CANCELED);
        return no_backup("");
    }
    if (kept.outcome == backup::Kept::failed) {
        output::result(RES_FILE_WRITE);
        return no_backup(kept.why);
    }
    bool saved = kept.outcome == backup::Kept::saved;
    if (saved)
        say(std::string(_("Save backed up to ")) + shown(kept.path));
    else
        say(std::string(_("The save equals its newest backup, kept as ")) + shown(kept.path));
    bool same = image != nullptr && same_image(save, *image);
    if (same) say(_("The cartridge's save already equals the image; it is written all the same."));
    output::field("backup", {{"kept", true},
                             {"file", kept.path},
                             {"new", saved},
                             {"equals_image", same},
                             {"reads", reads}});
    return true;
}

namespace {

// The verdict of a verification, for the result document.
void describe_verdict(const RomImage::difference_t* d) {
    if (d == nullptr)
        output::field("verify", {{"same", false}, {"error", "read"}});
    else if (d->equal)
        output::field("verify", {{"same", true}});
    else
        output::field(
            "verify",
            {{"same", false}, {"first_difference", d->first}, {"differing_bytes", d->differing}});
    if (d != nullptr && !d->equal) output::result(RES_FAILURE);
}

} // namespace

// After a write: reads the range back and compares it with the image as it
// arrives, so that nothing but the image is held.
int verify_write(const std::vector<uint8_t>& image, engine::Stage read, Passes& passes) {
    say(_("Verify pass: reading back what was written"));
    passes.next();
    ComparingImage back(image);
    if (read_into(read, static_cast<int>(image.size() / 1024), back.open()) != RES_SUCCESS) {
        describe_verdict(nullptr);
        say(_(">Verification failed: the cartridge could not be read back."));
        return 1;
    }
    RomImage::difference_t d = back.difference();
    describe_verdict(&d);
    if (d.equal) {
        say(_("Verified: the cartridge holds the image."));
        return 0;
    }
    say(printf_text(ngettext(">Verification failed: %zu byte differs, at offset 0x%zX.",
                             ">Verification failed: %zu bytes differ, the first at offset 0x%zX.",
                             d.differing),
                    d.differing, d.first));
    return 1;
}

namespace {

// The second pass of a verified read: the same read once more, compared with
// the first as it arrives. RES_SUCCESS when they are the same; otherwise the
// verdict has been told.
int read_again(Read& read, const std::vector<uint8_t>& first) {
    say(_("Verify pass: reading the cartridge a second time"));
    // A Ctrl-C between the passes ends the read before the second.
    int result = RES_CANCELED;
    engine::CompareOutcome again;
    if (!read.cancel.canceled()) {
        Figures figures;
        again = reader().compare(read.stage, read.plan.cart, first, figures, read.cancel);
        result = again.code;
    }
    if (result != RES_SUCCESS) {
        report(result);
        describe_verdict(nullptr);
        say(_(">Verification failed: the cartridge could not be read a second time."));
        return RES_FAILURE;
    }
    RomImage::difference_t d = again.difference;
    describe_verdict(&d);
    if (!d.equal) {
        say(printf_text(ngettext(">The two reads differ in %zu byte, at offset 0x%zX. Check the "
                                 "cartridge's contacts.",
                                 ">The two reads differ in %zu bytes, the first at offset 0x%zX. "
                                 "Check the cartridge's contacts.",
                                 d.differing),
                        d.differing, d.first));
        return RES_FAILURE;
    }
    // The second pass was compared byte for byte as it came: it is the first.
    dumplog::pass(first, 2);
    say(_("Verified: both reads are the same."));
    return RES_SUCCESS;
}

// Writes `data` whole into `stream`, hashing it on the way; false when it
// could not be written.
bool write_hashed(FILE* stream, const std::vector<uint8_t>& data, Digester& digest) {
    const size_t piece = 65536;
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        if (std::fwrite(data.data() + at, 1, n, stream) != n) return false;
        digest.update(data.data() + at, n);
    }
    return true;
}

// A whole first pass that the second did not confirm, where the read made a
// new file: the target's name is left free, for verified data alone, and the
// pass is kept beside it under a name that says what it is. Gives the name
// the data went under; empty when it could not be kept there.
std::string keep_unverified(const std::string& name, const std::vector<uint8_t>& data) {
    std::string kept = name + ".unverified";
    // -autoname's directory may be one others write into: only a new file there.
    OutputFile out =
        Settings::autoname ? OutputFile(kept, platform::create_new(kept)) : OutputFile(kept);
    FILE* stream = out.open();
    if (stream == nullptr) return "";
    Digester unused;
    bool whole = write_hashed(stream, data, unused);
    int result = transfer::close_file(stream, whole ? RES_SUCCESS : RES_FILE_WRITE);
    return out.commit(result) == RES_SUCCESS ? kept : "";
}

} // namespace

// A read with -verify. Ctrl-C is armed for `read` before `out` was opened, as
// for any read. The first pass goes to memory, the second is compared with it
// as it arrives, and the first goes to the file only once both agree.
int verified_read(Read& read, FILE* target, OutputFile& out, const std::string& name) {
    if (target == nullptr) return run_read(read, target, out, name);
    describe_file(name, false);
    MemoryImage first;
    Passes passes(2);
    passes.next();
    int result = read.run(first.open(read.expected_bytes()));
    const std::vector<uint8_t>& data = first.data();
    bool told = false;
    if (result == RES_SUCCESS) {
        dumplog::pass(data, 1);
        passes.next();
        result = read_again(read, data);
        told = result != RES_SUCCESS;
        if (!told && !from_expected_cartridge(read.rom() ? &data : nullptr)) {
            result = RES_FAILURE;
            told = true;
        }
    }
    committing();
    std::string unverified;
    if (told && out.fresh()) {
        std::fclose(target);
        out.abandon();
        unverified = keep_unverified(name, data);
        if (unverified.empty()) {
            // Nowhere else to keep it: under the target's name, as a failed read does.
            OutputFile again = Settings::autoname ? OutputFile(name, platform::create_new(name))
                                                  : OutputFile(name);
            target = again.open();
            if (target != nullptr) {
                Digester unused;
                bool whole = write_hashed(target, data, unused);
                transfer::close_file(target, whole ? result : RES_FILE_WRITE);
                again.commit(result);
                unverified = name;
            }
        }
        after_commit();
        output::field("kept_existing", false);
        if (!unverified.empty()) {
            output::field("unverified", unverified);
            say(printf_text(_(">The first read is kept in %s; it is not verified."),
                            shown(unverified).c_str()));
        }
        return exit_status_for(result);
    }
    Digester digest;
    // A pull in the first pass leaves a part that no name of its own gets.
    bool whole = (result == RES_DISCONNECTED && out.fresh()) || write_hashed(target, data, digest);
    result = transfer::close_file(target, whole || result != RES_SUCCESS ? result : RES_FILE_WRITE);
    int reported = settle(out, result);
    after_commit();
    if (!told || reported != result) report(reported);
    int status = finish_output(out, reported);
    digest_t figures;
    if (status == 0) describe_file(name, true, digest.finish(figures) ? &figures : nullptr);
    return status;
}

} // namespace actions
