#include "engine/LibraryDump.h"

#include "engine/AutoName.h"
#include "engine/Digest.h"
#include "files/Interrupt.h"
#include "files/OutputFile.h"
#include "image/Header.h"
#include "image/RomAccumulator.h"
#include "jobs/Transfer.h"
#include "platform/api/clock.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace engine {

namespace {

using Stop = LibraryDump::Stop;

// The first pass's bytes gathered on their way to the file: a ROM's facts,
// hashes and header, a save's hashes; each transfer numbered as one of the
// dump's passes.
class Gathering : public Observer {
public:
    Gathering(Observer& observer, bool a_rom, int passes) : to(observer), rom(a_rom), of(passes) {}
    void progress(const Progress& p) override {
        Progress numbered = p;
        numbered.pass = pass;
        numbered.passes = of;
        to.progress(numbered);
    }
    void event(const Event& e) override {
        if (e.kind == Event::Kind::verify_started) pass = 2;
        to.event(e);
    }
    void written(const unsigned char* data, size_t n) override {
        if (rom)
            seen.update(data, n);
        else
            digest.update(data, n);
        to.written(data, n);
    }

    // The CRC32 and SHA-1 of the whole: the accumulator's for a ROM.
    bool figures(digest_t& out) {
        if (!rom) return digest.finish(out);
        RomImage::hashes_t h;
        if (!seen.hashes(h)) return false;
        out.size = static_cast<long long>(seen.size());
        out.crc32 = h.crc32;
        out.sha1 = h.sha1;
        return true;
    }

    RomImage::Accumulator seen;
    Digester digest;

private:
    Observer& to;
    bool rom;
    int of;
    int pass = 1;
};

bool same_header(const status_t& status, const std::vector<uint8_t>& head) {
    const size_t at = header::COPY_FROM;
    return head.size() >= at + sizeof(status.header) &&
           std::memcmp(head.data() + at, status.header, sizeof(status.header)) == 0;
}

// The cartridge's title from the status exchange, empty when none was seated.
std::string cartridge_title(const LibraryDump& d) {
    return d.have_status && d.status.logo_ok == 1 ? RomImage::short_title(d.status.title) : "";
}

std::string save_base(const LibraryDumpPlan& plan, const LibraryDump& d) {
    return autoname::save_base(plan.save_base, cartridge_title(d));
}

// Writes what a read into memory held, after the fact, into the read's file.
bool write_held(FILE* file, const std::vector<uint8_t>& data) {
    bool whole = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return transfer::close_file(file, whole ? RES_SUCCESS : RES_FILE_WRITE) == RES_SUCCESS;
}

} // namespace

LibraryDump dump_to_library(const Session& session, const LibraryDumpPlan& plan, Observer& observer,
                            const CancelToken& cancel) {
    LibraryDump d;
    auto stopped = [&d](Stop stop, int code) {
        d.stop = stop;
        d.code = code;
        return std::move(d);
    };
    const bool rom = plan.read == Stage::read_rom;
    if (!rom && plan.read != Stage::read_ram) return stopped(Stop::read, RES_FAILURE);
    // The files a second stop signal removes are this thread's own.
    interrupt::Worker signals;

    platform::Folder folder;
    if ((d.error = folder.open(platform::without_trailing_separators(plan.folder), true)) != 0)
        return stopped(Stop::folder, RES_FILE_OPEN);

    ReadPlan read = plan.plan;
    if (plan.autosize || (!rom && plan.save_base.empty())) {
        StatusOutcome got = session.status();
        d.open_failure = std::move(got.open_failure);
        if (got.code != RES_SUCCESS) return stopped(Stop::status, got.code);
        d.have_status = true;
        d.status = got.status;
    }
    if (plan.autosize) {
        d.size = rom ? rom_size_from_header(d.status) : ram_size_from_header(d.status);
        if (d.size.refusal != HeaderSize::Refusal::none) return stopped(Stop::size, RES_FAILURE);
        read.kb = static_cast<int>(d.size.bytes / 1024);
    }
    // Nothing to read would name an empty file as a dump.
    if (read_bytes(plan.read, read.kb) == 0) return stopped(Stop::size, RES_FILE_SIZE);
    // Read now: once the data is in, it is named at once.
    if (rom) d.lists = load_dump_lists(plan.lists);
    if (cancel.canceled()) return stopped(Stop::read, RES_CANCELED);

    Connection device = session.connect();
    if (!device) {
        d.open_failure = device.failure();
        return stopped(Stop::read, RES_PORT_OPEN);
    }
    autoname::Temporary temp = autoname::temporary(folder, rom ? ".gb" : ".sav");
    if (temp.path.empty()) {
        d.error = temp.error;
        return stopped(Stop::folder, RES_FILE_WRITE);
    }

    Gathering gathered(observer, rom, plan.verify ? 2 : 1);
    int first = RES_FAILURE, second = RES_SUCCESS;
    // From the commit to the name and the log the stop signals wait on this
    // thread, so that a signal that ends the process never leaves a whole dump
    // under the hidden name.
    std::unique_ptr<interrupt::Hold> naming;
    {
        OutputFile out(temp.path, std::move(temp.made));
        FILE* file = out.open();
        if (plan.verify && file != nullptr) {
            // The engine reads the file back as the second pass arrives.
            std::unique_ptr<FILE, int (*)(FILE*)> back(
                out.holding().empty() ? nullptr : platform::open_regular_input(out.holding()),
                [](FILE* f) { return f != nullptr ? std::fclose(f) : 0; });
            d.passes =
                session.read_verified(device, plan.read, read, file, back.get(), gathered, cancel);
            first = d.passes.first_code;
            if (d.passes.in_memory && !write_held(file, d.passes.held) && first == RES_SUCCESS)
                first = RES_FILE_WRITE;
            d.passes.held.clear();
            d.passes.held.shrink_to_fit();
            if (first == RES_SUCCESS) second = d.passes.second.code;
        } else {
            first = rom ? device.read_rom(read, file, gathered, cancel)
                        : device.read_ram(read, file, gathered, cancel);
        }
        naming.reset(new interrupt::Hold);
        // A pull leaves a part that no name of its own gets.
        if (first == RES_DISCONNECTED && out.fresh())
            out.abandon();
        else
            first = out.commit(first);
    }
    const std::vector<uint8_t>& head = gathered.seen.head();
    if (first == RES_SUCCESS && rom && plan.autosize && !same_header(d.status, head))
        d.cartridge_changed = true;
    digest_t figures;
    bool figured = gathered.figures(figures);

    if (first != RES_SUCCESS || (d.cartridge_changed && !plan.verify)) {
        // The whole banks that arrived stay under the hidden name; none leave no file.
        platform::FileFacts facts = folder.facts(temp.name);
        if (facts.kind == platform::Kind::regular && facts.size == 0)
            folder.remove(temp.name);
        else if (facts.kind == platform::Kind::regular)
            d.kept_in = temp.path;
        return stopped(Stop::read, first != RES_SUCCESS ? first : RES_FAILURE);
    }
    d.verified = plan.verify && second == RES_SUCCESS && d.passes.second.difference.equal;
    if (plan.verify && (!d.verified || d.cartridge_changed)) {
        // A whole first pass that the second did not confirm: under a name that
        // says whose it is, and that it is not verified.
        std::string base = rom ? autoname::from_title(
                                     autoname::dump_title(cartridge_title(d), head), figures.crc32)
                               : save_base(plan, d);
        if (base.empty()) base = "UNTITLED";
        autoname::placed_t placed = autoname::place(
            folder, temp.name, base, std::string(rom ? ".gb" : ".sav") + ".unverified", false);
        d.kept_in = placed.ok ? placed.path : temp.path;
        d.unverified = true;
        return stopped(Stop::read, second != RES_SUCCESS ? second : RES_FAILURE);
    }

    int code = RES_SUCCESS;
    if (rom && gathered.seen.has_header()) {
        d.facts = examine_image(gathered.seen, d.lists);
        d.examined = true;
        // The transfer worked, but the file holds only part of the game.
        if (cut_short(d.facts)) code = RES_FILE_SIZE;
    }
    std::string base = !rom         ? save_base(plan, d)
                       : d.examined ? autoname::rom_base(d.facts, d.named_after)
                                    : "";
    if (base.empty()) base = "UNTITLED";
    const char* ext = autoname::extension(rom, d.examined ? &d.facts : nullptr);
    autoname::placed_t placed = autoname::place(folder, temp.name, base, ext, plan.log);
    if (!placed.ok) {
        d.error = placed.error;
        d.kept_in = temp.path;
        return stopped(Stop::name, RES_FILE_WRITE);
    }
    d.file = placed.path;
    d.code = code;
    if (!plan.log) return d;

    DumpLogRecord record;
    record.context = plan.context;
    if (record.context.serial.empty()) record.context.serial = session.link().serial;
    record.action = rom ? "read-rom" : "read-ram";
    record.path = d.file;
    record.code = code;
    record.have_status = d.have_status;
    record.status = d.status;
    if (plan.verify && figured) {
        // The second pass was compared byte for byte as it came: it is the first.
        record.passes.emplace_back(figures.crc32, figures.sha1);
        record.passes.emplace_back(figures.crc32, figures.sha1);
    }
    record.autosize = plan.autosize;
    record.verify = plan.verify;
    record.autoname = true;
    if (d.examined) {
        record.facts = &d.facts;
        record.lists = &d.lists;
    }
    record.type_name = plan.type_name;
    record.when = clock_seconds();
    LogWritten log = write_dump_log(record, std::move(placed.log));
    if (!log.ok) {
        d.error = log.error;
        return stopped(Stop::log, RES_FILE_WRITE);
    }
    d.log = log.path;
    return d;
}

} // namespace engine
