/*
 * Runs transfers between a cartridge reader and files or memory. A Session keeps only the link
 * options and whether a reader was chosen; its transfers open a port through connect(), and the
 * resulting Connection fills in a job and runs it. The compound operations are built from these: a
 * compare reads into a ComparingImage, a verified read is a first pass followed by a compare, and
 * a backup puts repeated reads between two status exchanges. Failures come back as a code, with a
 * survey and diagnosis of the readers when the port did not open.
 */
#include "engine/Session.h"

#include "backups/SaveBackup.h"
#include "files/MemoryImage.h"
#include "image/Header.h"
#include "jobs/EraseJob.h"
#include "jobs/ReadRamJob.h"
#include "jobs/ReadRomJob.h"
#include "jobs/WriteRamJob.h"
#include "jobs/WriteRomJob.h"
#include "platform/api/calendar.h"
#include "platform/api/clock.h"
#include "platform/api/files.h"
#include "protocol/Geometry.h"
#include "protocol/USBPort.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace engine {

namespace {

// The callback keeps a reference to the observer, which must outlive the job. Pass and passes stay
// at 1 of 1; an observer that knows of more transfers renumbers them on the way.
jobs::Progress reporter(Observer& observer, Stage stage) {
    return [&observer, stage](const jobs::Step& step) {
        Progress p;
        p.stage = stage;
        p.step = step;
        observer.progress(p);
    };
}

transfer::Written sink_of(Observer& observer) {
    return [&observer](const unsigned char* data, size_t n) { observer.written(data, n); };
}

// The progress and the events, but not the bytes: those of a comparing read
// are not the caller's.
class Unwritten : public Observer {
public:
    explicit Unwritten(Observer& observer) : to(observer) {}
    void progress(const Progress& p) override { to.progress(p); }
    void event(const Event& e) override { to.event(e); }

private:
    Observer& to;
};

// Uses the same two helpers as read_bytes, so the size worked out beforehand and the transfer
// asked for agree.
void shape(ReadRamJob& job, int kb) {
    job.ram2k = ram_in_one_piece(kb);
    job.banks = ram_banks(kb);
}

} // namespace

Connection::Connection(std::unique_ptr<AbstractPort> p, std::optional<OpenFailure> f)
    : port(std::move(p)), failure_(std::move(f)) {}

Connection Connection::over(std::unique_ptr<AbstractPort> port) {
    return Connection(std::move(port), std::nullopt);
}
// Moving empties the source's port, so the source's destructor finds nothing to close and the
// reader is given back once.
Connection::Connection(Connection&&) noexcept = default;
// A connection given up before its transfer gives the reader back.
Connection::~Connection() { close(); }

void Connection::close() {
    // The port is null after a failed open or a move, and may already be closed once a transfer
    // has ended.
    if (port && port->isOpen()) port->close_port();
}

// The job is local and borrows the port, the cancel mark and the observer, so they need to last
// only as long as this call. The Connection goes on owning the port.
int Connection::read_rom(const ReadPlan& plan, FILE* sink, Observer& observer,
                         const CancelToken& cancel) {
    ReadRomJob job;
    job.port = port.get();
    job.file = sink;
    job.mbc = plan.cart.mbc;
    job.algorithm = plan.cart.algorithm;
    job.dap = plan.cart.dap;
    job.banks = rom_banks(plan.kb);
    job.cancel = &cancel.mark();
    job.progress = reporter(observer, Stage::read_rom);
    job.written = sink_of(observer);
    return job.run();
}

int Connection::read_ram(const ReadPlan& plan, FILE* sink, Observer& observer,
                         const CancelToken& cancel) {
    ReadRamJob job;
    job.port = port.get();
    job.file = sink;
    job.mbc = plan.cart.mbc;
    job.algorithm = plan.cart.algorithm;
    job.dap = plan.cart.dap;
    shape(job, plan.kb);
    job.cancel = &cancel.mark();
    job.progress = reporter(observer, Stage::read_ram);
    job.written = sink_of(observer);
    return job.run();
}

int Connection::write_rom(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                          Observer& observer, const CancelToken& cancel) {
    WriteRomJob job;
    job.port = port.get();
    job.data = image.data();
    job.size = image.size();
    job.mbc = cart.mbc;
    job.algorithm = cart.algorithm;
    // rom_banks takes kilobytes: an image of 131072 bytes is passed as 128. A remainder below 1024
    // bytes is dropped by the division.
    job.banks = rom_banks(static_cast<int>(image.size() / 1024));
    job.cancel = &cancel.mark();
    job.progress = reporter(observer, Stage::write_rom);
    return job.run();
}

int Connection::write_ram(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                          Observer& observer, const CancelToken& cancel) {
    WriteRamJob job;
    job.port = port.get();
    job.data = image.data();
    job.size = image.size();
    job.mbc = cart.mbc;
    job.dap = cart.dap;
    const int kb = static_cast<int>(image.size() / 1024);
    job.ram2k = ram_in_one_piece(kb);
    job.banks = ram_banks(kb);
    job.cancel = &cancel.mark();
    job.progress = reporter(observer, Stage::write_ram);
    return job.run();
}

// Takes no cancel token, as erase_ram does not either: once begun, an erase is not called off from
// here.
int Connection::erase_rom(const CartridgeOptions& cart, Observer& observer) {
    EraseJob job;
    job.port = port.get();
    job.target = 0;
    job.mbc = cart.mbc;
    // The job's one parameter depends on the target: the algorithm for target 0, the last bank for
    // target 1 in erase_ram.
    job.param = cart.algorithm;
    job.dap = cart.dap;
    job.progress = reporter(observer, Stage::erase_rom);
    return job.run();
}

int Connection::erase_ram(const CartridgeOptions& cart, uint8_t last_bank, Observer& observer) {
    EraseJob job;
    job.port = port.get();
    job.target = 1;
    job.mbc = cart.mbc;
    job.param = last_bank;
    job.dap = cart.dap;
    job.progress = reporter(observer, Stage::erase_ram);
    return job.run();
}

// Settles which reader the session uses, without opening it. Null comes back only with `failure`
// filled in, and `failure` is emptied first so that an old one cannot be mistaken for this call's.
std::unique_ptr<Session> Session::open(const Selector& selector, const LinkOptions& link,
                                       std::optional<OpenFailure>& failure) {
    failure.reset();
    LinkOptions chosen = link;
    // The selector alone decides: a serial number or index already in `link` must not compete with
    // it.
    chosen.serial.clear();
    chosen.index = 0;
    // No survey is made here, so a missing reader shows only when a port is opened.
    if (selector.by == Selector::By::first) return std::unique_ptr<Session>(new Session(chosen));
    readers::Survey s = readers::survey();
    int found = -1;
    std::string shown = selector.text;
    switch (selector.by) {
    case Selector::By::serial:
        // The loop ends at the first match, so of two readers with the same serial number the
        // earlier is taken.
        for (size_t i = 0; i < s.readers.size() && found < 0; i++)
            if (s.readers[i].serial == selector.text) found = static_cast<int>(i);
        break;
    case Selector::By::index:
        shown = std::to_string(selector.index);
        // With two readers, 0 and 1 pass, while 2 and -1 leave `found` at -1. The sign is tested
        // before the cast, which would turn -1 into a huge number.
        if (selector.index >= 0 && static_cast<size_t>(selector.index) < s.readers.size())
            found = selector.index;
        break;
    case Selector::By::named: found = readers::find_reader(s, selector.text); break;
    // Already returned above; the case keeps the switch over the enum complete.
    case Selector::By::first: break;
    }
    if (found < 0) {
        OpenFailure f;
        f.not_found = true;
        f.selection = shown;
        // The diagnosis reads the survey, so it has to come before the survey is moved into the
        // failure.
        f.diagnosis = readers::diagnose(s, -1, true);
        f.survey = std::move(s);
        failure = std::move(f);
        return nullptr;
    }
    // A serial number goes on naming the same chip if the bus changes order.
    if (s.readers[static_cast<size_t>(found)].serial == selector.text && !selector.text.empty())
        chosen.serial = selector.text;
    else
        chosen.index = found;
    return std::unique_ptr<Session>(new Session(chosen, true));
}

Session::Session(const LinkOptions& link, bool was_chosen) : options(link), chosen(was_chosen) {}

OpenFailure Session::failed_open(const USBPort& port) const {
    OpenFailure f;
    // Without a survey from the port, the diagnosis works on an empty one.
    if (const readers::Survey* s = port.open_failure()) f.survey = *s;
    // The first reader when none was chosen, else the chosen index. A serial number is looked up
    // again in this survey, since the reader may have moved or gone since the session was opened.
    int target = !chosen                  ? 0
                 : options.serial.empty() ? options.index
                                          : readers::find_reader(f.survey, options.serial);
    f.diagnosis = readers::diagnose(f.survey, target, chosen);
    return f;
}

Connection Session::connect() const {
    std::unique_ptr<USBPort> port(new USBPort(options));
    if (port->open_port()) return Connection(std::move(port), std::nullopt);
    // Built while the port still exists, as the survey comes from it. The Connection returned
    // carries the failure and no port.
    OpenFailure f = failed_open(*port);
    return Connection(nullptr, std::move(f));
}

StatusOutcome Session::status() const {
    StatusOutcome out;
    // The exchange works on a port of its own, so it needs no Connection, and only RES_PORT_OPEN
    // brings a diagnosis with it.
    USBPort port(options);
    out.code = Logic::read_status(&port, 1, 0, 0, &out.status);
    if (out.code == RES_PORT_OPEN) out.open_failure = failed_open(port);
    return out;
}

namespace {

// The shared frame of the single transfers: either the failed open becomes the outcome and `run`
// is not called, or the outcome's code is what `run` returned. The connection is taken by value,
// so the reader is given back when the call is over, whatever the result.
template <class Run> Outcome through(Connection c, Run run) {
    Outcome out;
    if (!c) {
        out.code = RES_PORT_OPEN;
        out.open_failure = c.failure();
        return out;
    }
    out.code = run(c);
    return out;
}

} // namespace

Outcome Session::read_rom(const ReadPlan& plan, FILE* sink, Observer& observer,
                          const CancelToken& cancel) const {
    Outcome out =
        through(connect(), [&](Connection& c) { return c.read_rom(plan, sink, observer, cancel); });
    // When the port did not open, no job took the sink over, so it is closed here. The caller must
    // not use or close the stream after RES_PORT_OPEN.
    if (out.code == RES_PORT_OPEN && sink != nullptr) std::fclose(sink);
    return out;
}

Outcome Session::read_ram(const ReadPlan& plan, FILE* sink, Observer& observer,
                          const CancelToken& cancel) const {
    Outcome out =
        through(connect(), [&](Connection& c) { return c.read_ram(plan, sink, observer, cancel); });
    // The same rule as in read_rom: a sink whose read had no port is closed here.
    if (out.code == RES_PORT_OPEN && sink != nullptr) std::fclose(sink);
    return out;
}

Outcome Session::write_rom(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                           Observer& observer, const CancelToken& cancel) const {
    return through(connect(),
                   [&](Connection& c) { return c.write_rom(cart, image, observer, cancel); });
}

Outcome Session::write_ram(const CartridgeOptions& cart, const std::vector<uint8_t>& image,
                           Observer& observer, const CancelToken& cancel) const {
    return through(connect(),
                   [&](Connection& c) { return c.write_ram(cart, image, observer, cancel); });
}

Outcome Session::erase_rom(const CartridgeOptions& cart, Observer& observer) const {
    return through(connect(), [&](Connection& c) { return c.erase_rom(cart, observer); });
}

Outcome Session::erase_ram(const CartridgeOptions& cart, uint8_t last_bank,
                           Observer& observer) const {
    return through(connect(),
                   [&](Connection& c) { return c.erase_ram(cart, last_bank, observer); });
}

CompareOutcome Session::compare(Stage read, const CartridgeOptions& cart,
                                const std::vector<uint8_t>& expected, Observer& observer,
                                const CancelToken& cancel) const {
    ComparingImage against(expected);
    return compare_with(against, expected.size(), read, cart, observer, cancel);
}

CompareOutcome Session::compare(Stage read, const CartridgeOptions& cart, FILE* expected,
                                size_t size, Observer& observer, const CancelToken& cancel) const {
    ComparingImage against(expected, size);
    return compare_with(against, size, read, cart, observer, cancel);
}

// Reads the cartridge with the comparing image as its sink, so the comparison happens as the data
// arrives. The size expected also sets how much is read: 131072 bytes make a plan of 128 KB.
CompareOutcome Session::compare_with(ComparingImage& against, size_t size, Stage read,
                                     const CartridgeOptions& cart, Observer& observer,
                                     const CancelToken& cancel) const {
    CompareOutcome out;
    ReadPlan plan{cart, static_cast<int>(size / 1024)};
    Unwritten told_only(observer);
    // Told before the port is opened, so a failed open is also heard as a start followed by
    // verify_failed. One start is answered by one of agreed, disagreed or failed.
    observer.event({Event::Kind::verify_started});
    Outcome got = read == Stage::read_rom ? read_rom(plan, against.open(), told_only, cancel)
                                          : read_ram(plan, against.open(), told_only, cancel);
    out.code = got.code;
    out.open_failure = std::move(got.open_failure);
    if (out.code != RES_SUCCESS) {
        observer.event({Event::Kind::verify_failed});
        return out;
    }
    // Asked for only after a whole read; a broken one would show the bytes that did not arrive as
    // differences.
    out.difference = against.difference();
    // A difference leaves `code` at RES_SUCCESS, because the read itself worked. Callers must look
    // at difference.equal as well.
    Event told{out.difference.equal ? Event::Kind::verify_agreed : Event::Kind::verify_disagreed};
    told.first = out.difference.first;
    told.differing = out.difference.differing;
    observer.event(told);
    return out;
}

// Reads the save until two reads in a row are equal, at most MAX_READS times. Reads giving A, B, B
// agree at the third; A, B, A do not, since only neighbours are compared.
AgreedSave Session::read_save_agreed(const ReadPlan& plan, Observer& observer,
                                     const CancelToken& cancel) const {
    AgreedSave out;
    std::vector<uint8_t> again;
    for (;;) {
        if (out.reads > 0) {
            // Giving up leaves `code` at RES_SUCCESS with `agreed` false, so a caller has to test
            // both.
            if (out.reads == AgreedSave::MAX_READS) return out;
            Event e{Event::Kind::save_read_again};
            e.reads = out.reads;
            observer.event(e);
        }
        // A new image for each round, so nothing of an earlier read can remain in this one.
        MemoryImage image;
        Outcome got =
            read_ram(plan, image.open(static_cast<size_t>(plan.kb) * 1024), observer, cancel);
        out.code = got.code;
        out.open_failure = std::move(got.open_failure);
        if (out.code != RES_SUCCESS) return out;
        again = image.bytes();
        out.reads++;
        // The first read has nothing to be compared with: out.bytes is still empty then.
        bool agree =
            out.reads > 1 &&
            RomImage::compare(out.bytes.data(), out.bytes.size(), again.data(), again.size()).equal;
        // The newest read becomes the one the next round is compared with, and the result when the
        // two agree.
        out.bytes.swap(again);
        if (agree) {
            out.agreed = true;
            return out;
        }
    }
}

// Goes from the cheapest check to the store: directory, status exchange, the caller's consent,
// agreeing reads, a second status exchange, then the file. Each early end names its step in
// `stop`, and a path is given only when the end is reached.
BackupOutcome Session::back_up_save(const BackupPlan& plan, Observer& observer,
                                    const CancelToken& cancel) const {
    BackupOutcome out;
    auto stopped = [&](BackupOutcome::Stop stop) {
        out.stop = stop;
        return out;
    };
    // Tested before the reader is touched, so a directory that cannot be used costs no transfer.
    if (!backup::safe_directory(plan.directory, out.why)) {
        out.code = RES_FILE_WRITE;
        return stopped(BackupOutcome::Stop::unsafe_directory);
    }
    // A status exchange is never cut short: a stop that came during it counts after it.
    auto seated = [&](status_t& into) {
        StatusOutcome got = status();
        out.code = got.code;
        out.open_failure = std::move(got.open_failure);
        // Only exchanges that worked are counted and copied; a failed one leaves `into` as it was.
        if (got.code == RES_SUCCESS) {
            into = got.status;
            out.statuses++;
        }
        // A stop seen here leaves `code` as the exchange gave it, even RES_SUCCESS; `canceled` is
        // what tells it from a failure.
        out.canceled = cancel.canceled();
        return got.code == RES_SUCCESS && !out.canceled;
    };
    if (!seated(out.before)) return stopped(BackupOutcome::Stop::status);
    // A write that cannot fit stops here, before the save is even read.
    if (plan.proceed && !plan.proceed(out.before)) return stopped(BackupOutcome::Stop::refused);

    // The original is about to go: only a copy that two reads agree on is kept.
    AgreedSave read = read_save_agreed(plan.read, observer, cancel);
    out.code = read.code;
    out.open_failure = std::move(read.open_failure);
    out.reads = read.reads;
    if (read.code != RES_SUCCESS) return stopped(BackupOutcome::Stop::read);
    // The reads themselves succeeded, so the failure code has to be set here.
    if (!read.agreed) {
        out.code = RES_FAILURE;
        return stopped(BackupOutcome::Stop::reads_differ);
    }
    // The save read must be this cartridge's, still seated as it was.
    if (!seated(out.after)) return stopped(BackupOutcome::Stop::status);
    // Equal reads prove only that the data was stable; the header before and after ties it to one
    // cartridge. A logo that does not check ends here too, as same_cartridge asks for it on both
    // sides.
    if (!same_cartridge(out.before, out.after)) {
        out.code = RES_FAILURE;
        return stopped(BackupOutcome::Stop::cartridge_changed);
    }

    std::tm when{};
    platform::local_time(clock_seconds(), when);
    observer.event({Event::Kind::backup_storing});
    backup::Kept kept =
        backup::keep(plan.directory, backup::name_title(out.before.title), when, read.bytes);
    // Sent before the cancel test below, so a stop that a front end held off during the store can
    // still be noticed by it.
    observer.event({Event::Kind::backup_stored});
    out.saved = kept.outcome == backup::Kept::saved;
    // Tested before the store's own result, so a stop outranks a failed store. Only a file this
    // call saved is removed; one that was there already stays.
    if (cancel.canceled()) {
        // A stop during the store still comes before the cartridge changes.
        if (out.saved) std::remove(kept.path.c_str());
        out.saved = false;
        out.canceled = true;
        out.code = RES_CANCELED;
        return stopped(BackupOutcome::Stop::store);
    }
    // An outcome that is neither saved nor failed goes on as a success: `saved` stays false and
    // the path is still handed back.
    if (kept.outcome == backup::Kept::failed) {
        out.code = RES_FILE_WRITE;
        out.why = kept.why;
        return stopped(BackupOutcome::Stop::store);
    }
    out.path = kept.path;
    // Lets the caller see that the cartridge already holds the image it is about to write. Without
    // an image it is false.
    out.equals_image =
        plan.image != nullptr && RomImage::compare(read.bytes.data(), read.bytes.size(),
                                                   plan.image->data(), plan.image->size())
                                     .equal;
    out.code = RES_SUCCESS;
    return out;
}

// Zero when the plan comes to no banks, which dump_to_library uses to refuse the read. The bank
// count is widened before the multiplication, so the product is worked out in size_t.
size_t read_bytes(Stage read, int kb) {
    if (read == Stage::read_rom) return static_cast<size_t>(rom_banks(kb)) * ROM_BANK_SIZE;
    return ram_in_one_piece(kb) ? RAM_2K_SIZE : static_cast<size_t>(ram_banks(kb)) * RAM_BANK_SIZE;
}

namespace {

// Counts the pieces it hands on.
class Counted : public Observer {
public:
    explicit Counted(Observer& observer) : to(observer) {}
    void progress(const Progress& p) override { to.progress(p); }
    void event(const Event& e) override { to.event(e); }
    void written(const unsigned char* data, size_t n) override {
        // Counts what reached the sink, not what was planned; read_verified takes this as the size
        // to compare.
        bytes += n;
        to.written(data, n);
    }
    size_t bytes = 0;

private:
    Observer& to;
};

} // namespace

// Makes the first pass on the connection given and the second through compare, which opens one of
// its own. `first_code` keeps the first pass's result apart from `code`, which ends as the
// second's.
VerifiedRead Session::read_verified(Connection& device, Stage read, const ReadPlan& plan,
                                    FILE* target, FILE* back, Observer& observer,
                                    const CancelToken& cancel) const {
    VerifiedRead out;
    // Only the file the target's stream writes is worth reading back, and no
    // other that took its name meanwhile.
    platform::FileId written, seen;
    // The order matters: the two identities are compared only once both calls have filled them in.
    // Any doubt falls back to memory, which costs space but compares against the bytes received.
    out.in_memory = back == nullptr || !platform::file_id(target, written) ||
                    !platform::file_id(back, seen) || !(written == seen);
    Counted counted(observer);
    MemoryImage first;
    // In memory the target stream is not touched, so the caller still has to write `held` into it
    // and close it.
    FILE* into = out.in_memory ? first.open(read_bytes(read, plan.kb)) : target;
    out.first_code = read == Stage::read_rom ? device.read_rom(plan, into, counted, cancel)
                                             : device.read_ram(plan, into, counted, cancel);
    out.code = out.first_code;
    out.bytes = counted.bytes;
    // Taken before the result is tested, so that a failed read also hands over the part that
    // arrived.
    if (out.in_memory) out.held = first.take();
    if (out.first_code != RES_SUCCESS) return out;
    // Says that the second pass had its turn, even when the stop below keeps it from starting.
    out.compared = true;
    if (cancel.canceled()) {
        // A stop between the passes: the second is not begun.
        observer.event({Event::Kind::verify_started});
        out.second.code = RES_CANCELED;
        observer.event({Event::Kind::verify_failed});
    } else if (out.in_memory) {
        out.second = compare(read, plan.cart, out.held, observer, cancel);
    } else {
        // Back to the first byte, with any end-of-file or error mark cleared, before the
        // comparison reads the stream.
        std::rewind(back);
        out.second = compare(read, plan.cart, back, out.bytes, observer, cancel);
    }
    // Two passes that differ still give RES_SUCCESS here; second.difference tells them apart.
    out.code = out.second.code;
    return out;
}

// Both logos must check, so two failed reads with the same bytes do not pass as one cartridge. Two
// copies of the same game have equal headers and do count as the same.
bool same_cartridge(const status_t& before, const status_t& now) {
    return now.logo_ok == 1 && before.logo_ok == 1 &&
           std::memcmp(before.header, now.header, sizeof(now.header)) == 0;
}

namespace {

// Both size functions ask this first, since a size code from a damaged header could be any value.
// The logo is tested before the checksum, so when both are wrong the refusal names the logo.
HeaderSize trusted(const status_t& status) {
    HeaderSize h;
    if (status.logo_ok != 1)
        h.refusal = HeaderSize::Refusal::logo;
    else if (RomImage::header_checksum_from_title(status.header) !=
             status.header[header::in_copy(header::CHECKSUM)])
        h.refusal = HeaderSize::Refusal::checksum;
    return h;
}

} // namespace

HeaderSize rom_size_from_header(const status_t& status) {
    HeaderSize h = trusted(status);
    if (h.refusal != HeaderSize::Refusal::none) return h;
    // Stored before the size is known, so a refusal for an unknown code can still show which code
    // it was.
    h.code = status.rom_size_code;
    h.bytes = RomImage::rom_bytes(status.rom_size_code);
    // Zero stands for a code without a size and must not reach a caller as one: dump_to_library
    // divides `bytes` by 1024 for its plan, 131072 giving 128.
    if (h.bytes == 0) h.refusal = HeaderSize::Refusal::unknown_code;
    return h;
}

HeaderSize ram_size_from_header(const status_t& status) {
    HeaderSize h = trusted(status);
    if (h.refusal != HeaderSize::Refusal::none) return h;
    h.code = status.ram_size_code;
    // in_copy turns the cartridge address into an index in the status's copy, which does not begin
    // at address 0.
    uint8_t type = status.header[header::in_copy(header::CART_TYPE)];
    // The type is needed besides the code: an MBC2 cartridge has its RAM in the mapper chip and a
    // RAM size code of 0. The result stays signed until sorted: negative is an unknown code, zero
    // no RAM, and only a positive one becomes the size.
    long bytes = RomImage::save_bytes(type, status.ram_size_code);
    if (bytes < 0)
        h.refusal = HeaderSize::Refusal::unknown_code;
    else if (bytes == 0)
        h.refusal = HeaderSize::Refusal::no_ram;
    else
        h.bytes = static_cast<size_t>(bytes);
    return h;
}

} // namespace engine
