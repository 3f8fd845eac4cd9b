// Prints what the transfers cost: host CPU time, peak memory and packet rate
// against a zero-delay emulator, and the transfer time against the time the
// bytes themselves need on the wire at 185000 baud. Figures, not verdicts.
#include "Device.h"
#include "image/DumpIndex.h"
#include "image/DumpLists.h"
#include "image/RomImage.h"
#include "support/harness.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One transfer to measure. The arguments, scenario and files go to the harness as they stand,
// while `kb` and `packets` only divide the printed figures. They have to agree with what the
// arguments and scenario really transfer, because nothing checks them against the run.
struct Job {
    const char* name;
    std::vector<std::string> args;
    std::string scenario;
    std::vector<std::pair<std::string, std::string>> files;
    double kb;      // payload size
    double packets; // data packets that travel
};

std::string image(int kb, uint32_t seed) { return harness::bytes(emu::generate_rom(kb, seed)); }

Job rom_read(int kb) {
    // The --rom value is the power of two by which the size exceeds 32 KB: 1024 / 32 = 32 gives 5,
    // and 8192 / 32 = 256 gives 8. `kb` must therefore be a power of two and at least 32, as
    // __builtin_ctz is undefined for 0. A packet carries 64 bytes, hence 16 packets per KB.
    return {"ROM read",
            {"--read-rom", "--rom", std::to_string(__builtin_ctz(kb / 32)), "dump"},
            "rom-generate " + std::to_string(kb) + "\n",
            {},
            double(kb),
            kb * 16.0};
}

Job rom_write(int kb) {
    // The flash is 8192 KB whatever the image size, so the same scenario holds the 1 MB and the 8
    // MB job. It starts erased because the emulated flash can only clear bits.
    return {"ROM write",
            {"--write-rom", "image.gb"},
            "flash-erased 8192\n",
            {{"image.gb", image(kb, 7)}},
            double(kb),
            kb * 16.0};
}

Job ram_read() {
    // 128 KB at 16 packets per KB make the 2048 packets.
    return {"RAM read", {"--read-ram", "--ram", "3", "save"}, "ram-generate 128\n", {}, 128, 2048};
}

Job ram_write() {
    // The RAM starts as zeros and the save comes from the seeded generator, so the transfer has
    // data to change.
    return {"RAM write",
            {"--write-ram", "-nobackup", "save.sav"},
            "ram-fill 128 00\n",
            {{"save.sav", harness::bytes(emu::generate_ram(128, 9))}},
            128,
            2048};
}

// Runs a job without wire timing and prints its cost. CPU time comes from the harness. Peak memory
// comes from a small text file, whose path the run receives in KELV_EMU_STATS.
void measure(const Job& job) {
    std::string stats =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kelv-bench-stats";
    harness::Case c{job.args, job.scenario, job.files, {{"KELV_EMU_STATS", stats}}, ""};
    // The wire record is not needed here. The functions that walk `run.wire` leave this flag at
    // its default.
    c.transcript = false;
    harness::Run run = harness::run(c);
    // Stays 0 if the stats file is missing or does not start with the expected words.
    long peak_kb = 0;
    std::sscanf(harness::read_file(stats).c_str(), "peak_rss_kb %ld", &peak_kb);
    // Each job uses the same path, so the file goes before the exit status is looked at. A failed
    // run then leaves no figure behind for the next one to pick up.
    std::remove(stats.c_str());
    // A failure is printed in place of the figures and the remaining jobs still run.
    if (run.status != 0) {
        std::printf("%-10s %6.0f KB  FAILED (exit %d)\n", job.name, job.kb, run.status);
        return;
    }
    // For example, 0.5 s of CPU for 8192 KB prints 62.50 ms/MB and 0.061 ms/KB, and its 131072
    // packets give 262144 packets/s.
    std::printf("%-10s %6.0f KB  cpu %7.3f s  %8.2f ms/MB  %8.3f ms/KB  peak RSS %6ld KB  %9.0f "
                "packets/s\n",
                job.name, job.kb, run.cpu_seconds, run.cpu_seconds * 1000 / (job.kb / 1024),
                run.cpu_seconds * 1000 / job.kb, peak_kb, job.packets / run.cpu_seconds);
}

// Runs the job again with the line timing switched on and compares the virtual time it took with
// the time its bytes need back to back. Bytes of both directions go into one sum, so the bound
// assumes that the two sides never send at once.
void wire_time(const Job& job) {
    harness::Case c{job.args, job.scenario + "wire-timing on\n", job.files, {}, ""};
    harness::Run run = harness::run(c);
    long long bytes = 0;
    int64_t first = -1, last = 0;
    for (const harness::Line& l : run.wire) {
        // Lines of kind 'C' count neither as bytes nor towards the time span.
        if (l.kind == 'C') continue;
        bytes += static_cast<long long>(l.bytes.size());
        // The span opens at the first 'H' line. -1 stands for "none yet", because 0 could be a
        // real time.
        if (first < 0 && l.kind == 'H') first = l.time_us;
        last = l.time_us;
    }
    double took = (last - first) / 1e6;
    // With 8N1 a byte takes ten bits on the wire: start, eight data, stop. A 72-byte packet needs
    // 720 / 185000 s, about 3.89 ms.
    double bound = bytes * 10.0 / 185000;
    // The percentage is the time beyond the bound: 10.2 s taken against 10.0 s needed prints 2.0 %
    // over.
    std::printf(
        "%-10s %6.0f KB  at 185000 baud: %8.2f s virtual, wire needs %8.2f s for %lld bytes "
        "(%.1f %% over)%s\n",
        job.name, job.kb, took, bound, bytes, (took / bound - 1) * 100,
        run.status == 0 ? "" : "  FAILED");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Looking one image up in both MAME lists, from reading the XML to the answer,
// as --check and every ROM read do it.
void dump_lists() {
    // Both lists have to be present. If one is missing the function returns without a figure,
    // since a time for one list could not be compared with a time for two.
    std::vector<std::string> paths = DumpLists::mame_lists();
    long long bytes = 0;
    for (const std::string& p : paths) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0) {
            std::printf("Dump lists: %s is not installed (mame-data); no figure.\n", p.c_str());
            return;
        }
        bytes += st.st_size;
    }
    // The best round is the one least disturbed by other work on the machine; the mean shows how
    // far the rest strayed from it.
    const int rounds = 10;
    double best = 1e9, total = 0;
    size_t entries = 0, found = 0;
    for (int i = 0; i < rounds; i++) {
        auto start = std::chrono::steady_clock::now();
        // Created inside the timed span and empty in each round, so nothing parsed earlier is
        // reused. The lists are destroyed after the clock has been read, which keeps freeing them
        // out of the figure.
        std::vector<DumpLists::list_t> lists(paths.size());
        std::string why;
        for (size_t k = 0; k < paths.size(); k++)
            DumpLists::load(paths[k], lists[k], why);
        found =
            DumpLists::find(lists, 0x20000, "b61cd120", "0982bcc82deb9c4db08e602a22a2bb4f31e7e6ae")
                .size();
        // Read before the entries are counted, so that the counting loop is not timed.
        double took = seconds_since(start);
        best = std::min(best, took);
        total += took;
        // Starts again in each round; otherwise the printed total would be ten times the real one.
        entries = 0;
        for (const auto& l : lists)
            entries += l.entries.size();
    }
    std::printf("Dump lists: both MAME lists, %.1f MB of XML, %zu entries: load and look up one "
                "image %.1f ms (best of %d), %.1f ms mean; %zu found\n",
                bytes / 1048576.0, entries, best * 1000, rounds, total / rounds * 1000, found);
}

// The link as configured today (-slowlink) and as kelv configures it now, on
// the emulator's FT232R model: ms per 72-byte slice of a 32 KB RAM transfer,
// against the line time of the slice alone (72 bytes one way, 1 the other).
void link_speed() {
    std::printf("Link configuration, ms per slice of a 32 KB RAM transfer (512 slices):\n"
                "%-6s %7s %9s %12s %12s %14s %14s\n",
                "", "baud", "line ms", "-slowlink ms", "quick ms", "slow/line", "quick/line");
    // An empty option means that no speed flag is passed, and the run uses the 185000 baud
    // default.
    struct Speed {
        const char* option;
        long baud;
    } speeds[] = {{"-lowspeed", 125000}, {"", 185000}, {"-highspeed", 375000}};
    // 32 KB in slices of 64 bytes are the 512 slices named in the heading.
    const std::string save = harness::bytes(emu::generate_ram(32, 9));
    for (const char* what : {"read", "write"}) {
        for (const Speed& sp : speeds) {
            // Index 0 holds the run with -slowlink, index 1 the run without it.
            double per_slice[2] = {0, 0};
            for (int quick = 0; quick < 2; quick++) {
                std::vector<std::string> args = {what[0] == 'r' ? "--read-ram" : "--write-ram"};
                if (what[0] == 'w') args.push_back("-nobackup");
                // Tests for the empty string, which would otherwise reach the program as an empty
                // argument.
                if (*sp.option) args.push_back(sp.option);
                if (!quick) args.push_back("-slowlink");
                args.push_back(what[0] == 'r' ? "save" : "image.sav");
                harness::Case c{args, "wire-timing on\nram-fill 32 00\n", {}, {}, ""};
                if (what[0] == 'w') c.files = {{"image.sav", save}};
                harness::Run run = harness::run(c);
                // From the first data packet to the last answer.
                int64_t first = -1, last = 0;
                int slices = 0;
                for (const harness::Line& l : run.wire) {
                    if (l.kind == 'C') continue;
                    // The size is tested first, so the type byte is read only from a packet long
                    // enough to have one. Single-byte answers fail the same test and are not
                    // counted as slices.
                    bool data = l.bytes.size() == 72 && l.bytes[1] != 0; // not the start packet
                    if (data) slices++;
                    if (data && first < 0) first = l.time_us;
                    // Moves on with single-byte answers too, so the span includes the reply to the
                    // final slice.
                    last = l.time_us;
                }
                // Microseconds to ms per slice: 2048000 us over 512 slices give 4.0. A failed run,
                // or one with fewer than two slices, is marked -1, which also turns its ratio
                // column negative.
                per_slice[quick] =
                    run.status == 0 && slices > 1 ? (last - first) / 1000.0 / slices : -1;
            }
            // 72 bytes one way and 1 the other, ten bits each: 730 bits are 5.840 ms at 125000
            // baud, 3.946 ms at 185000 and 1.947 ms at 375000.
            double line = 73 * 10.0 / sp.baud * 1000;
            std::printf("%-6s %7ld %9.3f %12.3f %12.3f %14.3f %14.3f\n", what, sp.baud, line,
                        per_slice[0], per_slice[1], per_slice[0] / line, per_slice[1] / line);
        }
    }
    // The targets are printed for the reader to compare; the code does not test the figures
    // against them.
    std::printf("Targets: a write at most 1.02 x the line time, a read at most 1.02 x (line time "
                "+ 1 ms).\n\n");
}

// VmHWM is the kernel's high-water mark of the resident size, so it does not fall when memory is
// freed. Without /proc, or without that line, the result is 0.
long peak_kb() {
    long kb = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}

// A Logiqx DAT of `n` games, one 32 KB ROM each.
void write_dat(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    // Without a file there is nothing to write; the caller gets no sign of it.
    if (f == nullptr) return;
    std::fprintf(f, "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Bench</name></header>\n");
    // The hashes are made up from the game number, which keeps them distinct and predictable. Game
    // 7 gets the CRC 10000007 and a SHA-1 of 39 zeros and a 7, and lookup_run searches for exactly
    // that entry, so the two must change together.
    for (int i = 0; i < n; i++)
        std::fprintf(f,
                     "<game name=\"Bench Game %d (World)\"><description>Bench Game %d "
                     "(World)</description><rom name=\"g%d.gb\" size=\"32768\" crc=\"%08x\" "
                     "md5=\"%032x\" sha1=\"%040x\"/></game>\n",
                     i, i, i, 0x10000000u + static_cast<unsigned>(i), i, i);
    std::fprintf(f, "</datafile>\n");
    std::fclose(f);
}

// Loading the lists and looking one image up, in a process of its own so
// that its peak memory is its own: parsed whole (before the index), through
// an empty index (the first run) and through a full one.
void lookup_run(const char* label, const std::vector<std::string>& paths, const std::string& db,
                int how) {
    // fork copies unwritten stdio output into the child, whose own flush would then print it a
    // second time.
    std::fflush(stdout);
    pid_t pid = fork();
    // The parent waits for the child, so runs do not overlap and an index written by one run is
    // complete before the next opens it.
    if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        return;
    }
    // Taken before any list is loaded; the printed figure is the growth above this, not the whole
    // process.
    long before = peak_kb();
    auto start = std::chrono::steady_clock::now();
    // 0 uses no index at all, and a null pointer sends the loop below to the plain parser. 1 and 2
    // open the same database path and differ only in what an earlier run left there.
    std::shared_ptr<DumpLists::Index> index = how == 0 ? nullptr : DumpLists::Index::open(db);
    std::vector<DumpLists::list_t> lists(paths.size());
    size_t entries = 0;
    for (size_t k = 0; k < paths.size(); k++) {
        std::string why;
        if (index)
            index->load(paths[k], lists[k], why);
        else
            DumpLists::load(paths[k], lists[k], why);
        entries += lists[k].entries.size();
    }
    // Includes opening the index, not just reading the lists.
    double loaded = seconds_since(start);
    auto look = std::chrono::steady_clock::now();
    // The size and hashes are those of game 7 in the generated DATs. For the other set this times
    // a search whether or not it finds anything.
    size_t found =
        DumpLists::find(lists, 32768, "10000007", "0000000000000000000000000000000000000007")
            .size();
    double lookup = seconds_since(look);
    // Does not lower the memory figure printed below, which is a high-water mark.
    lists.clear();
    index.reset(); // closed as a run closes it, so the next one finds it whole
    const char* hows[] = {"parsed whole", "first run", "cached"};
    std::printf("  %-26s %-13s load %9.1f ms, lookup %7.3f ms, peak RSS +%7.1f MB (%zu in "
                "memory, %zu found)\n",
                label, hows[how], loaded * 1000, lookup * 1000, (peak_kb() - before) / 1024.0,
                entries, found);
    // Needed because _exit does not flush stdio. _exit in turn keeps the child from running exit
    // handlers and static destructors that belong to the parent, and from returning into the
    // parent's loop.
    std::fflush(stdout);
    _exit(0);
}

void dump_list_index() {
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/kelv-bench-lists-XXXXXX";
    // mkdtemp replaces the X characters inside the string itself, so `dir` holds the real
    // directory name from here on.
    if (mkdtemp(&dir[0]) == nullptr) return;
    std::printf("Dump lists: load and look up one image (lookup alone after the load):\n");
    struct Set {
        const char* label;
        std::vector<std::string> paths;
    };
    std::vector<Set> sets;
    std::vector<std::string> mame = DumpLists::mame_lists();
    struct stat st;
    if (stat(mame[0].c_str(), &st) == 0)
        sets.push_back({"MAME lists (3,438 entries)", mame});
    else
        std::printf("  the MAME lists are not installed (mame-data); no figure.\n");
    for (int n : {50000, 500000}) {
        std::string path = dir + "/bench-" + std::to_string(n) + ".dat";
        write_dat(path, n);
        sets.push_back({n == 50000 ? "DAT, 50,000 entries" : "DAT, 500,000 entries", {path}});
    }
    for (const Set& set : sets) {
        // The number is the set's position in the vector, which works because the loop takes `set`
        // by reference. A database per set means that each one's first run meets no index.
        std::string db = dir + "/cache-" + std::to_string(&set - sets.data()) + "/dumplists.sqlite";
        // The order matters: run 0 ignores the database, run 1 fills it and run 2 finds it filled.
        for (int how = 0; how < 3; how++)
            lookup_run(set.label, set.paths, db, how);
    }
    std::printf("Targets: after indexing, lookup under 5 ms and under 10 MB for 500,000 "
                "entries; the first indexing of 500,000 under 3 s.\n\n");
    harness::remove_tree(dir);
}

// Peak memory of a ROM read, with and without -verify, against --status with
// the same cartridge: what the read itself holds. The emulator's virtual
// cartridge (its flash image) is part of all three.
void read_memory() {
    std::printf("Peak RSS of kelv-emu with a cartridge of that size (the cartridge included; the\n"
                "dump lists already indexed), and each read's own above --status:\n");
    std::string cache = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/kelv-bench-cache-XXXXXX";
    if (mkdtemp(&cache[0]) == nullptr) return;
    harness::Case warm{
        {"--check", "game.gb"}, "", {{"game.gb", image(32, 3)}}, {{"XDG_CACHE_HOME", cache}}, ""};
    // Fills the shared cache directory once. Otherwise the first measured run would include the
    // indexing of the lists in its peak.
    harness::run(warm);
    // Returns the peak in KB of one run on the warmed cache, or -1 if the run failed or left no
    // figure.
    auto peak = [&cache](std::vector<std::string> args, const std::string& scenario) {
        std::string stats = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                            "/kelv-bench-stats";
        harness::Case c{
            args, scenario, {}, {{"KELV_EMU_STATS", stats}, {"XDG_CACHE_HOME", cache}}, ""};
        c.transcript = false;
        harness::Run run = harness::run(c);
        long kb = -1;
        std::sscanf(harness::read_file(stats).c_str(), "peak_rss_kb %ld", &kb);
        std::remove(stats.c_str());
        return run.status == 0 ? kb : -1;
    };
    for (int kb : {1024, 4096, 8192}) {
        std::string scenario = "rom-generate " + std::to_string(kb) + "\n";
        std::string rom = std::to_string(__builtin_ctz(kb / 32));
        // The baseline, run with the same scenario, so that the cartridge cancels out in the
        // differences. If this is 12288 KB and the read 17408 KB, the line shows 17.0 MB (+5.0
        // MB).
        long status = peak({"--status"}, scenario);
        long read = peak({"--read-rom", "--rom", rom, "dump"}, scenario);
        long verify = peak({"--read-rom", "-verify", "--rom", rom, "dump"}, scenario);
        std::printf("  %5d KB: --status %6.1f MB; --read-rom %6.1f MB (+%5.1f MB); with -verify "
                    "%6.1f MB (+%5.1f MB)\n",
                    kb, status / 1024.0, read / 1024.0, (read - status) / 1024.0, verify / 1024.0,
                    (verify - status) / 1024.0);
    }
    // --check opens no device, so the emulator gives no figure: time(1)'s is the process's.
    std::string measured =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kelv-bench-time";
    // Here time(1) is the program that runs and the emulator is one of its arguments. %M is the
    // maximum resident size in KB, and -o sends it to a file, apart from the program's own output.
    harness::Case check{{"-f", "%M", "-o", measured, KELV_EMU_PATH, "--check", "game.gb"},
                        "",
                        {{"game.gb", image(8192, 3)}},
                        {{"XDG_CACHE_HOME", cache}},
                        "/usr/bin/time"};
    check.transcript = false;
    harness::Run run = harness::run(check);
    long check_kb = -1;
    std::sscanf(harness::read_file(measured).c_str(), "%ld", &check_kb);
    std::remove(measured.c_str());
    if (check_kb < 0)
        std::printf("  --check of an 8192 KB image: no figure (time(1) is not installed)\n");
    else
        std::printf("  --check of an 8192 KB image: %6.1f MB (exit %d)\n", check_kb / 1024.0,
                    run.status);
    std::printf(
        "Target: an 8 MB read, with and without -verify, at most 10 MB above --status.\n\n");
    harness::remove_tree(cache);
}

// A station of three readers, a cartridge each, against one reader's batch
// with one cartridge: real seconds until every reader's dump is done (each
// says the batch waits for the next), the best of three runs.
void station() {
    // Returns the shortest time until the waiting message has been shown once per reader, or -1 if
    // no round got that far.
    auto until_done = [](size_t readers) {
        std::string scenario;
        std::vector<std::string> args = {"--batch", "box"};
        if (readers > 1) {
            // With one reader neither the device option nor the reader lines are added, so that
            // run is the plain batch.
            args.insert(args.end(), {"--device", "all"});
            for (size_t i = 0; i < readers; i++)
                scenario += "reader R" + std::to_string(i + 1) + " yes\n";
        }
        scenario += "cartridge 12\nrom-generate 1024\nempty 1\n";
        double best = -1;
        for (int round = 0; round < 3; round++) {
            harness::Case c{args, scenario, {{"box/.keep", ""}}, {}, ""};
            c.transcript = false;
            // The text has to match the program's message word for word. Once it has appeared
            // `readers` times the harness interrupts the run, as the batch would otherwise go on
            // waiting for another cartridge.
            c.interrupt_once_shown = "the batch waits for the next one.";
            c.interrupt_once_shown_times = readers;
            c.interrupt_after_ms = 1;
            harness::Run run = harness::run(c);
            // A negative time means that the message did not appear often enough, and such a round
            // is passed over.
            if (run.shown_after_s >= 0 && (best < 0 || run.shown_after_s < best))
                best = run.shown_after_s;
        }
        return best;
    };
    double one = until_done(1);
    double three = until_done(3);
    // Readers working fully in parallel come out near 1: 2.0 s against 2.1 s prints 1.05 x.
    // Without a usable time for one reader the ratio is printed as 0.00.
    std::printf("Station: a 1 MB cartridge dumped with -verify and its save, one reader %.3f s, "
                "three readers at once %.3f s: %.2f x\n",
                one, three, one > 0 ? three / one : 0.0);
    std::printf("Target: three readers at most 1.1 x one.\n\n");
}

void image_check() {
    for (int kb : {1024, 8192}) {
        // Generated before the clock starts, so only the check and the hashing are timed.
        std::vector<uint8_t> rom = emu::generate_rom(kb);
        auto start = std::chrono::steady_clock::now();
        RomImage::check_t c = RomImage::check(rom.data(), rom.size());
        RomImage::hashes_t h;
        RomImage::hash(rom.data(), rom.size(), h);
        std::printf("Image check: %5d KB, header, checksums, size and four hashes: %7.1f ms%s\n",
                    kb, seconds_since(start) * 1000, c.header.header_ok() ? "" : "  (bad header)");
    }
    // The whole --check run, a process of its own, lists included.
    harness::Case c{{"--check", "game.gb"}, "", {{"game.gb", image(1024, 3)}}, {}, ""};
    // This second figure is CPU time of a separate process, whereas the loop above measures
    // elapsed time inside this one.
    c.transcript = false;
    harness::Run run = harness::run(c);
    std::printf("--check of a 1 MB image, whole process: cpu %.3f s (exit %d)\n", run.cpu_seconds,
                run.status);
}

} // namespace

int main() {
    std::printf("Zero-delay emulator. The figures include the emulator's own work, and the peak\n"
                "memory includes its virtual cartridge (the flash image it serves or programs).\n");
    // The list builds all six jobs before the first one runs, so their images are in memory
    // together until the loop ends.
    for (const Job& job : {rom_read(1024), rom_read(8192), rom_write(1024), rom_write(8192),
                           ram_read(), ram_write()})
        measure(job);
    std::printf("\nLine-rate model, 8N1, the FT232R's latency timer and event character:\n");
    for (const Job& job : {rom_read(1024), rom_read(8192), rom_write(1024), rom_write(8192),
                           ram_read(), ram_write()})
        wire_time(job);
    std::printf("\n");
    link_speed();
    dump_lists();
    dump_list_index();
    read_memory();
    station();
    image_check();
    // Failed runs do not change the exit status; they show only in the printed lines.
    return 0;
}
