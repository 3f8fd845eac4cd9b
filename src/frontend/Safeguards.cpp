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

size_t Read::expected_bytes() const { return engine::read_bytes(stage, plan.kb); }

namespace {

// The figures, and each piece handed on to the read's own.
class Passing : public Figures {
public:
    explicit Passing(const Read::Written& pieces) : to(pieces) {}
    void written(const unsigned char* data, size_t n) override {
        if (to) to(data, n);
    }

private:
    const Read::Written& to;
};

} // namespace

int Read::run(FILE* file) {
    Passing figures(written);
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
    // The steps' news: each read after the first, and the store, which a
    // signal waits for, so that the file is written whole or not at all.
    class Told : public Figures {
    public:
        explicit Told(Passes& p) : passes(p) {}
        void event(const engine::Event& e) override {
            switch (e.kind) {
            case engine::Event::Kind::save_read_again:
                say(e.reads == 1 ? _("Reading the save a second time to prove the backup")
                                 : _("The two reads of the save differ; reading it a third time"));
                if (e.reads == 1)
                    passes.next();
                else
                    passes.more();
                break;
            case engine::Event::Kind::backup_storing: hold.reset(new interrupt::Hold); break;
            case engine::Event::Kind::backup_stored: hold.reset(); break;
            default: break;
            }
        }

    private:
        Passes& passes;
        std::unique_ptr<interrupt::Hold> hold;
    } told(passes);
    engine::BackupPlan plan{{cartridge_options(), kb}, backup::directory(), image, check};
    engine::CancelToken cancel;
    arm_cancel(&cancel);
    engine::BackupOutcome got = reader().back_up_save(plan, told, cancel);
    interrupt::disarm();
    if (got.statuses >= 1) dumplog::saw_status(got.before);
    if (got.statuses >= 2) dumplog::saw_status(got.after);
    using Stop = engine::BackupOutcome::Stop;
    switch (got.stop) {
    case Stop::none: break;
    case Stop::unsafe_directory: output::result(RES_FILE_WRITE); return no_backup(got.why);
    case Stop::status:
        if (got.code != RES_SUCCESS) print_error(got.code);
        if (got.open_failure) explain_open_failure(*got.open_failure);
        if (got.canceled) print_error(RES_CANCELED);
        return no_backup("");
    case Stop::refused: return false;
    case Stop::read:
        if (got.open_failure) {
            print_error(RES_PORT_OPEN);
            explain_open_failure(*got.open_failure);
        } else {
            report(got.code);
        }
        return no_backup("");
    case Stop::reads_differ:
        output::result(RES_FAILURE);
        return no_backup(_("the reads of the save never agreed; check the cartridge's "
                           "contacts"),
                         "reads_differ");
    case Stop::cartridge_changed:
        output::result(RES_FAILURE);
        return no_backup(_("the cartridge changed or was removed during the backup"),
                         "cartridge_changed");
    case Stop::store:
        if (got.canceled) {
            print_error(RES_CANCELED);
            return no_backup("");
        }
        output::result(RES_FILE_WRITE);
        return no_backup(got.why);
    }
    if (got.saved)
        say(std::string(_("Save backed up to ")) + shown(got.path));
    else
        say(std::string(_("The save equals its newest backup, kept as ")) + shown(got.path));
    if (got.equals_image)
        say(_("The cartridge's save already equals the image; it is written all the same."));
    output::field("backup", {{"kept", true},
                             {"file", got.path},
                             {"new", got.saved},
                             {"equals_image", got.equals_image},
                             {"reads", got.reads}});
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

// The second pass of a verified read, as the engine ended it. RES_SUCCESS
// when both passes are the same; otherwise the verdict has been told.
// `first` is the first pass's figures for the dump log, null when they are
// not known.
int tell_second(const engine::CompareOutcome& again, const RomImage::hashes_t* first) {
    if (again.code != RES_SUCCESS) {
        report(again.code);
        describe_verdict(nullptr);
        say(_(">Verification failed: the cartridge could not be read a second time."));
        return RES_FAILURE;
    }
    const RomImage::difference_t& d = again.difference;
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

// Copies the first `bytes` of `from`, from its start, into `stream`; false
// when they could not all be read or written.
bool copy_from(FILE* stream, FILE* from, size_t bytes) {
    std::rewind(from);
    std::vector<uint8_t> piece(std::min<size_t>(bytes, 65536));
    for (size_t at = 0; at < bytes;) {
        size_t n = std::fread(piece.data(), 1, std::min(piece.size(), bytes - at), from);
        if (n == 0 || std::fwrite(piece.data(), 1, n, stream) != n) return false;
        at += n;
    }
    return true;
}

// A whole first pass that the second did not confirm, where the read made a
// new file: the target's name is left free, for verified data alone, and the
// pass is kept beside it under a name that says what it is, written by
// `write`. Gives the name the data went under; empty when it could not be
// kept there.
std::string keep_unverified(const std::string& name, const std::function<bool(FILE*)>& write) {
    std::string kept = name + ".unverified";
    // -autoname's directory may be one others write into: only a new file there.
    OutputFile out =
        Settings::autoname ? OutputFile(kept, platform::create_new(kept)) : OutputFile(kept);
    FILE* stream = out.open();
    if (stream == nullptr) return "";
    bool whole = write(stream);
    int result = transfer::close_file(stream, whole ? RES_SUCCESS : RES_FILE_WRITE);
    return out.commit(result) == RES_SUCCESS ? kept : "";
}

void tell_unverified(const std::string& unverified) {
    output::field("kept_existing", false);
    if (unverified.empty()) return;
    output::field("unverified", unverified);
    say(printf_text(_(">The first read is kept in %s; it is not verified."),
                    shown(unverified).c_str()));
}

// The rest of a verified read whose first pass went to memory, the target
// being one that cannot be read back (a pipe, a device, a file its user may
// not read): the first pass goes to the file only once both agree.
int verified_in_memory(Read& read, engine::VerifiedRead& got, FILE* target, OutputFile& out,
                       const std::string& name) {
    int result = got.first_code;
    const std::vector<uint8_t>& data = got.held;
    bool told = false;
    if (result == RES_SUCCESS) {
        RomImage::hashes_t figures;
        bool figured = RomImage::hash(data.data(), data.size(), figures);
        dumplog::pass(figured ? &figures : nullptr, 1);
        result = tell_second(got.second, figured ? &figures : nullptr);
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
        Digester unused;
        auto write = [&](FILE* stream) { return write_hashed(stream, data, unused); };
        unverified = keep_unverified(name, write);
        if (unverified.empty()) {
            // Nowhere else to keep it: under the target's name, as a failed read does.
            OutputFile again = Settings::autoname ? OutputFile(name, platform::create_new(name))
                                                  : OutputFile(name);
            target = again.open();
            if (target != nullptr) {
                bool whole = write(target);
                transfer::close_file(target, whole ? result : RES_FILE_WRITE);
                again.commit(result);
                unverified = name;
            }
        }
        after_commit();
        tell_unverified(unverified);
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

// The figures of both passes, the pieces of the first handed on and hashed,
// and the second pass announced when the engine begins it.
class TwoPasses : public Figures {
public:
    TwoPasses(const Read::Written& pieces, Passes& counted) : to(pieces), passes(counted) {}
    void written(const unsigned char* data, size_t n) override {
        digest.update(data, n);
        if (to) to(data, n);
    }
    void event(const engine::Event& e) override {
        if (e.kind != engine::Event::Kind::verify_started) return;
        passes.next();
        say(_("Verify pass: reading the cartridge a second time"));
    }
    Digester digest;

private:
    const Read::Written& to;
    Passes& passes;
};

} // namespace

// A read with -verify. Ctrl-C is armed for `read` before `out` was opened, as
// for any read. The first pass goes to the file, as a read without -verify
// goes, and the second is compared as it arrives with what the file holds;
// the file takes the target's name only once both agree. Nothing of the
// image is held.
int verified_read(Read& read, FILE* target, OutputFile& out, const std::string& name) {
    if (target == nullptr) return run_read(read, target, out, name);
    describe_file(name, false);
    // Opened before the first pass, as its user may read it: the engine reads
    // it back when it is the file the stream writes.
    std::unique_ptr<FILE, int (*)(FILE*)> back(
        out.holding().empty() ? nullptr : platform::open_regular_input(out.holding()),
        [](FILE* f) { return f != nullptr ? std::fclose(f) : 0; });
    Passes passes(2);
    passes.next();
    TwoPasses observer(read.written, passes);
    engine::VerifiedRead got = reader().read_verified(read.device, read.stage, read.plan, target,
                                                      back.get(), observer, read.cancel);
    read.result = got.first_code;
    if (got.in_memory) return verified_in_memory(read, got, target, out, name);
    int result = got.first_code;
    const size_t bytes = got.bytes;
    digest_t figures;
    bool figured = observer.digest.finish(figures);
    RomImage::hashes_t first{figures.crc32, "", figures.sha1, ""};
    bool told = false;
    if (result == RES_SUCCESS) {
        dumplog::pass(figured ? &first : nullptr, 1);
        result = tell_second(got.second, figured ? &first : nullptr);
        told = result != RES_SUCCESS;
        if (!told && !from_expected_cartridge(out, read)) {
            result = RES_FAILURE;
            told = true;
        }
    }
    committing();
    if (told && out.fresh()) {
        std::string unverified;
        {
            // The target's name holds the pass until it is kept beside it: a
            // signal that would end the run waits, so that it never stays there.
            interrupt::Hold hold;
            auto write = [&](FILE* stream) { return copy_from(stream, back.get(), bytes); };
            unverified = keep_unverified(name, write);
            back.reset(); // Windows removes no file that is open
            if (!unverified.empty()) {
                out.abandon();
            } else {
                // Nowhere else to keep it: under the target's name, as a failed read does.
                out.commit(result);
                unverified = name;
            }
        }
        after_commit();
        tell_unverified(unverified);
        return exit_status_for(result);
    }
    back.reset(); // nor renames one
    int reported = settle(out, result);
    after_commit();
    if (!told || reported != result) report(reported);
    int status = finish_output(out, reported);
    if (status == 0) describe_file(name, true, figured ? &figures : nullptr);
    return status;
}

} // namespace actions
