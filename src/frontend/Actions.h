// What the action entries share: the device opened for a job, the file of a
// read or a write as the result names it, the backups and -verify, the sizes
// from the header. For the front end's own sources only.
#pragma once

#include "engine/Digest.h"
#include "engine/Session.h"
#include "files/Interrupt.h"
#include "files/OutputFile.h"
#include "frontend/Figures.h"
#include "frontend/Readers.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "platform/api/files.h"
#include "protocol/AbstractPort.h"
#include "protocol/Logic.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace actions {

// The program's name and version stay as they are in every language.

std::string hex(unsigned value);

// An action's file must have a name; without one the device is not touched.
bool have_file_name(const std::string& name);
// A read's target must not name a folder (`given` as typed, `target` with its
// suffix); false after saying why, the device untouched.
bool not_a_folder(const std::string& given, const std::string& target);

int status_query(status_t* status);

// The reader this run uses, as --device and the link options chose it.
engine::Session reader();
engine::CartridgeOptions cartridge_options();

// The first stop signal cancels `token`, afresh.
inline void arm_cancel(engine::CancelToken* token) {
    token->reset();
    interrupt::arm([](void* t) { static_cast<engine::CancelToken*>(t)->cancel(); }, token);
}

// Reports what became of the data and of an earlier file and gives the read's exit status.
int finish_output(OutputFile& out, int result);

// The file of a read or a write as the result document names it; with its
// size and hashes when `whole` (a read that succeeded, or an image that opened),
// taken from `known` when they were computed as the file was written.
void describe_file(const std::string& name, bool whole, const digest_t* known = nullptr);

// The names a read gives its file.
std::string rom_target(std::string name);
std::string ram_target(std::string name);

// The reader opened for one transfer; after saying why not, a connection
// that is false.
engine::Connection open_device();

// A read of the run, the device opened: what it reads and how to stop it.
struct Read {
    Read(engine::Stage s, engine::ReadPlan p, engine::Connection d)
        : stage(s), plan(p), device(std::move(d)) {}
    engine::Stage stage; // read_rom or read_ram
    engine::ReadPlan plan;
    engine::Connection device;
    engine::CancelToken cancel;
    // The code the read ended with.
    int result = RES_FAILURE;
    bool rom() const { return stage == engine::Stage::read_rom; }
    // The bytes it brings.
    size_t expected_bytes() const;
    // Sees each piece as it goes into the file, when set.
    using Written = std::function<void(const unsigned char* data, size_t n)>;
    Written written;
    // Once, over `device`, into `file`, which it closes.
    int run(FILE* file);
};

// "Success." or the code's message.
void report(int code);

// Commits `out` after a read with `result`. A read whose reader went away
// leaves nothing under a name it made: the partial data is dropped.
inline int settle(OutputFile& out, int result) {
    if (result != RES_DISCONNECTED || !out.fresh()) return out.commit(result);
    out.abandon();
    return result;
}

// A read that -autoname names: from its commit until the dump has its name
// and its log, the stop signals wait, so that no whole dump is left under
// its temporary name. `hold_until_named` asks for it before the read; the
// read calls `committing` just before its commit and `after_commit` after it;
// `named` gives the signals back as they were before the read. Data cut
// short that a single read leaves calls `leave_armed` instead: the read's
// own handling stays until the run ends, so that a second signal removes it.
void hold_until_named();
void committing();
void after_commit();
void leave_armed();
void named();

// The same for data written into `out`, not yet committed.
bool from_expected_cartridge(const OutputFile& out, const Read& read);

// Runs a read into `out`, Ctrl-C armed before `out` was opened, and gives
// the exit status. The result is told once the data is where it stays.
inline int run_read(Read& read, FILE* file, OutputFile& out, const std::string& name) {
    describe_file(name, false);
    int result = read.run(file);
    if (result == RES_SUCCESS && !from_expected_cartridge(out, read)) {
        committing();
        result = out.commit(RES_FAILURE);
        after_commit();
        return finish_output(out, result);
    }
    committing();
    result = settle(out, result);
    after_commit();
    report(result);
    int status = finish_output(out, result);
    if (status == 0) describe_file(name, true);
    return status;
}

// Numbers the passes of a run that makes more than one, for the progress.
class Passes {
public:
    explicit Passes(int of) : total(of) {}
    void next() {
        if (total > 1) output::pass(++done, total);
    }
    // The next pass is one more than planned.
    void more() {
        total++;
        next();
    }

private:
    int total;
    int done = 0;
};

// One more read of the first `kb` KB of the ROM or the save, into `stream`,
// which the read closes. Only a failure is reported: what the data proves is
// the caller's line to print. Gives the read's result.
int read_into(engine::Stage stage, int kb, FILE* stream);

// The first bytes of an image file, to its header's end; fewer for a shorter
// file, none for one that cannot be read (only regular files are opened).
std::vector<uint8_t> header_of(const std::string& path);

// Whether `now` is the cartridge `before` was: seated (its logo right), with the same header.
bool same_cartridge(const status_t& before, const status_t& now);

// The cartridge a read must come from: the status exchange before it gave
// `status` (null: none is known), and with `confirm` a status exchange after
// the read must find it still seated. Until the next call.
void expect_cartridge(const status_t* status, bool confirm);
bool expecting_cartridge();
// The title of that cartridge, or else of the last status exchange.
std::string expected_title();
// Whether a read's data (`rom`: a ROM's first bytes, null for a save) is the
// expected cartridge's; after saying why not, with the result code, false.
bool from_expected_cartridge(const std::vector<uint8_t>* rom);

// Keeps a copy of the first `kb` KB of the cartridge's save before a write or
// an erase changes them: the status exchange for the title, then a RAM read.
// `image` is what the write will put there, null for an erase. False after
// saying why not; nothing may then change the cartridge.
bool back_up_save(int kb, const std::vector<uint8_t>* image, Passes& passes,
                  const std::function<bool(const status_t&)>& check = nullptr);

// After a write: reads the range back and compares it with the image as it
// arrives, so that nothing but the image is held.
int verify_write(const std::vector<uint8_t>& image, engine::Stage read, Passes& passes);

// A read with -verify into `file`, `out`'s stream. Ctrl-C is armed for
// `read` before `out` was opened, as for any read.
int verified_read(Read& read, FILE* file, OutputFile& out, const std::string& name);

// Says why the header gives no size for a ROM read (`rom`) or a RAM read;
// false, saying nothing, when it gives one.
bool no_header_size(const engine::HeaderSize& size, bool rom);
// -autosize for a ROM read: the number of 16 KB banks the header gives, or 0
// after saying why there is none.
int header_rom_banks(status_t& status);
// -autosize for a RAM read: the RAM size in KB the header gives, or 0 after
// saying why there is none.
int header_ram_kb(status_t& status);

// --write-rom and --write-ram of `name`, and --erase-ram of the 8 KB banks 0
// to `last_bank`, with the choices the options would make given here; the
// entries give the run's. They give the exit status.
int write_rom_image(const std::string& name, bool check, bool verify);
int write_ram_image(const std::string& name, bool backup, bool check, bool verify);
int erase_ram_banks(uint8_t last_bank, bool backup);
// A ROM image to write, whole; empty after saying why not.
std::vector<uint8_t> rom_image(const std::string& name);

// The entries the table names beside those of kelvmain.h.
int show_help();
int show_version();

} // namespace actions
