// One reader, for any front end: opened by a selector, its operations take
// plans as values and an observer, and give their results as data. Nothing
// here prints, exits or reads the environment, and two Sessions share
// nothing that changes: each may run on a thread of its own.
#pragma once

#include "engine/Cancel.h"
#include "engine/Observer.h"
#include "image/RomImage.h"
#include "platform/api/diagnosis.h"
#include "platform/api/readers.h"
#include "protocol/Link.h"
#include "protocol/Logic.h"
#include "results/Result.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AbstractPort;
class ComparingImage;
class USBPort;

namespace engine {

// Which reader: the first, one by serial number, one by index, or `named`
// as --device takes it (an exact serial number first, else an index).
struct Selector {
    enum class By { first, serial, index, named };
    By by = By::first;
    std::string text; // serial or name
    int index = 0;

    static Selector first() { return {}; }
    static Selector serial(std::string s) { return {By::serial, std::move(s), 0}; }
    static Selector at(int i) { return {By::index, "", i}; }
    static Selector named(std::string s) { return {By::named, std::move(s), 0}; }
};

// Why no reader could be used, as data: the front end words it.
struct OpenFailure {
    // The selector named no reader on the bus, and nothing was opened;
    // otherwise the open of the reader it chose failed.
    bool not_found = false;
    std::string selection;  // as given, for not_found
    readers::Survey survey; // what was on the bus then
    readers::Diagnosis diagnosis;
};

// What one transfer asks of the cartridge.
struct CartridgeOptions {
    uint8_t mbc = 0;
    uint8_t algorithm = 0; // the flash algorithm (1: -12bit)
    uint8_t dap = 3;
};

// A read's size: `kb` KB of ROM (whole 16 KB banks) or of save RAM (2, or
// whole 8 KB banks).
struct ReadPlan {
    CartridgeOptions cart;
    int kb = 0;
};

struct Outcome {
    int code = RES_FAILURE;
    // For RES_PORT_OPEN: why.
    std::optional<OpenFailure> open_failure;
};

struct StatusOutcome : Outcome {
    status_t status{};
};

// A save read until two reads in a row agree.
struct AgreedSave : Outcome {
    static constexpr int MAX_READS = 3;
    std::vector<uint8_t> bytes; // the last read
    int reads = 0;
    // False after MAX_READS reads without two in a row the same (the code is
    // then RES_SUCCESS: each read went through).
    bool agreed = false;
};

// A copy of the save kept before a write or an erase changes it.
struct BackupPlan {
    ReadPlan read;         // the first `read.kb` KB of the save
    std::string directory; // where the backups are, as the front end finds it
    // What the write puts there, null for an erase: the outcome says whether
    // the save already holds it.
    const std::vector<uint8_t>* image = nullptr;
    // Called with the cartridge's status before the save is read: false stops
    // the backup there (a write that cannot fit), the reason the caller's.
    std::function<bool(const status_t&)> proceed;
};

struct BackupOutcome : Outcome {
    // Where it stopped; none: the save is kept, in `path`.
    enum class Stop {
        none,
        unsafe_directory,  // `why`, the fix included
        status,            // a status exchange failed (`code`) or a stop came during one
        refused,           // `proceed` said no
        read,              // a read of the save failed: `code`
        reads_differ,      // AgreedSave::MAX_READS reads, no two in a row the same
        cartridge_changed, // not seated as it was when the reads began
        store,             // the file could not be written (`why`), or a stop came meanwhile
    };
    Stop stop = Stop::none;
    // A stop signal came during a status exchange or the store; a backup
    // stored meanwhile is removed again.
    bool canceled = false;
    std::string why;
    // The status exchanges that went through: before the reads, then after them.
    int statuses = 0;
    status_t before{}, after{};
    int reads = 0;
    bool saved = false; // a new file; false: the newest backup already held the save
    std::string path;
    bool equals_image = false;
};

struct CompareOutcome : Outcome {
    // Valid after RES_SUCCESS: all of it arrived and was compared.
    RomImage::difference_t difference{};
};

// A verified read's two passes.
struct VerifiedRead : Outcome {
    // The first pass went to memory, not to the target, as `back` was not
    // the target's own file (a pipe, a device, a file its user may not read).
    bool in_memory = false;
    int first_code = RES_FAILURE;
    size_t bytes = 0;          // of the first pass, as they arrived
    std::vector<uint8_t> held; // in memory: the first pass, as far as it came
    // The second pass was due (the first went through): `second` says how it
    // ended; a stop that came before it gives RES_CANCELED, and nothing is read.
    bool compared = false;
    CompareOutcome second;
};

// The bytes a read of `kb` KB brings: whole 16 KB banks of ROM; a 2 KB
// save, or whole 8 KB banks.
size_t read_bytes(Stage read, int kb);

// One opened port, for one transfer: the transfer closes it, and so does the
// end of a connection that made none. For a front end that does its own work
// between the open and the transfer.
class Connection {
public:
    // Over a link of the caller's own, open already: a front end with
    // another transport, or a test's scripted device.
    static Connection over(std::unique_ptr<AbstractPort> port);
    Connection(Connection&&) noexcept;
    ~Connection();
    explicit operator bool() const { return !failure_.has_value(); }
    const std::optional<OpenFailure>& failure() const { return failure_; }
    // Gives the reader back without a transfer.
    void close();

    // Into `sink`, which the read closes (null: RES_FILE_OPEN, the port closed).
    int read_rom(const ReadPlan& plan, FILE* sink, Observer& observer, const CancelToken& cancel);
    int read_ram(const ReadPlan& plan, FILE* sink, Observer& observer, const CancelToken& cancel);
    // The whole image, 32 KB to 8 MB; a save of 2, 8, 32, 64 or 128 KB.
    int write_rom(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                  Observer& observer, const CancelToken& cancel);
    int write_ram(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                  Observer& observer, const CancelToken& cancel);
    int erase_rom(const CartridgeOptions& cart, Observer& observer);
    // Clears the 8 KB banks 0 to `last_bank`.
    int erase_ram(const CartridgeOptions& cart, uint8_t last_bank, Observer& observer);

private:
    friend class Session;
    Connection(std::unique_ptr<AbstractPort> port, std::optional<OpenFailure> failure);
    std::unique_ptr<AbstractPort> port;
    std::optional<OpenFailure> failure_;
};

class Session {
public:
    // Only a selector that names a reader looks at the bus: it must be
    // there. Null with `failure` set when it is not.
    static std::unique_ptr<Session> open(const Selector& selector, const LinkOptions& link,
                                         std::optional<OpenFailure>& failure);
    // The reader chosen without a look at the bus: the first, or as `link` names it.
    explicit Session(const LinkOptions& link, bool chosen = false);

    const LinkOptions& link() const { return options; }

    Connection connect() const;
    // The status exchange: device, flash chip and the cartridge's header.
    StatusOutcome status() const;

    // Whole operations, each opening the reader for itself.
    Outcome read_rom(const ReadPlan& plan, FILE* sink, Observer& observer,
                     const CancelToken& cancel) const;
    Outcome read_ram(const ReadPlan& plan, FILE* sink, Observer& observer,
                     const CancelToken& cancel) const;
    Outcome write_rom(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                      Observer& observer, const CancelToken& cancel) const;
    Outcome write_ram(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                      Observer& observer, const CancelToken& cancel) const;
    Outcome erase_rom(const CartridgeOptions& cart, Observer& observer) const;
    Outcome erase_ram(const CartridgeOptions& cart, uint8_t last_bank, Observer& observer) const;

    // Reads the first `expected.size()` bytes of the ROM or the save again and
    // compares them with `expected` as they arrive: -verify after a write,
    // and a verified read's second pass. Nothing but `expected` is held.
    CompareOutcome compare(Stage read, const CartridgeOptions& cart,
                           const std::vector<uint8_t>& expected, Observer& observer,
                           const CancelToken& cancel) const;
    // The same against the `size` bytes `expected` reads from where it
    // stands, read in step with the device: a verified read's first pass in
    // its file. Bytes the file fails to give count as differing.
    CompareOutcome compare(Stage read, const CartridgeOptions& cart, FILE* expected, size_t size,
                           Observer& observer, const CancelToken& cancel) const;

    // A read with -verify: the first pass over `device` into `target` (which
    // it closes) when `back` reads the target's own file, and compared with
    // what `back` gives as the second pass arrives, so that nothing of the
    // image is held; otherwise into memory (`target` left open for the
    // caller, who writes the first pass there once both agree) and compared
    // with that. The first pass's pieces go to `observer.written`.
    VerifiedRead read_verified(Connection& device, Stage read, const ReadPlan& plan, FILE* target,
                               FILE* back, Observer& observer, const CancelToken& cancel) const;

    // The first `plan.kb` KB of the save, read until two reads in a row are
    // the same (at most AgreedSave::MAX_READS): the only copy worth keeping of
    // a save about to go. Each read after the first is told first
    // (Event::save_read_again). A read that fails ends it with its code.
    AgreedSave read_save_agreed(const ReadPlan& plan, Observer& observer,
                                const CancelToken& cancel) const;

    // The backup before the save changes: the directory checked, the status
    // exchange (for the title, and `plan.proceed`), the save read until two
    // reads agree, the cartridge confirmed still seated, and the save stored
    // (or found in the newest backup of its title). Nothing may change the
    // cartridge unless `stop` is none. `cancel` is looked at after each step.
    BackupOutcome back_up_save(const BackupPlan& plan, Observer& observer,
                               const CancelToken& cancel) const;

private:
    LinkOptions options;
    bool chosen;
    OpenFailure failed_open(const USBPort& port) const;
    CompareOutcome compare_with(ComparingImage& against, size_t size, Stage read,
                                const CartridgeOptions& cart, Observer& observer,
                                const CancelToken& cancel) const;
};

// Whether `now` is the cartridge `before` was: seated (its logo right), with the same header.
bool same_cartridge(const status_t& before, const status_t& now);

// -autosize: the size the cartridge's header gives, or why there is none.
struct HeaderSize {
    enum class Refusal { none, logo, checksum, unknown_code, no_ram };
    Refusal refusal = Refusal::none;
    size_t bytes = 0;
    uint8_t code = 0; // the size code, for unknown_code
};
HeaderSize rom_size_from_header(const status_t& status);
HeaderSize ram_size_from_header(const status_t& status);

} // namespace engine
