// Prints what the transfers cost: host CPU time, peak memory and packet rate
// against a zero-delay emulator, and the transfer time against the time the
// bytes themselves need on the wire at 185000 baud. Figures, not verdicts.
#include "Device.h"
#include "DumpLists.h"
#include "RomImage.h"
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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
    return {"ROM read",
            {"--read-rom", "--rom", std::to_string(__builtin_ctz(kb / 32)), "dump"},
            "rom-generate " + std::to_string(kb) + "\n",
            {},
            double(kb),
            kb * 16.0};
}

Job rom_write(int kb) {
    return {"ROM write",
            {"--write-rom", "image.gb"},
            "flash-erased 8192\n",
            {{"image.gb", image(kb, 7)}},
            double(kb),
            kb * 16.0};
}

Job ram_read() {
    return {"RAM read", {"--read-ram", "--ram", "3", "save"}, "ram-generate 128\n", {}, 128, 2048};
}

Job ram_write() {
    return {"RAM write",
            {"--write-ram", "-nobackup", "save.sav"},
            "ram-fill 128 00\n",
            {{"save.sav", harness::bytes(emu::generate_ram(128, 9))}},
            128,
            2048};
}

void measure(const Job& job) {
    std::string stats =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kelv-bench-stats";
    harness::Case c{job.args, job.scenario, job.files, {{"KELV_EMU_STATS", stats}}, ""};
    c.transcript = false;
    harness::Run run = harness::run(c);
    long peak_kb = 0;
    std::sscanf(harness::read_file(stats).c_str(), "peak_rss_kb %ld", &peak_kb);
    std::remove(stats.c_str());
    if (run.status != 0) {
        std::printf("%-10s %6.0f KB  FAILED (exit %d)\n", job.name, job.kb, run.status);
        return;
    }
    std::printf("%-10s %6.0f KB  cpu %7.3f s  %8.2f ms/MB  %8.3f ms/KB  peak RSS %6ld KB  %9.0f "
                "packets/s\n",
                job.name, job.kb, run.cpu_seconds, run.cpu_seconds * 1000 / (job.kb / 1024),
                run.cpu_seconds * 1000 / job.kb, peak_kb, job.packets / run.cpu_seconds);
}

void wire_time(const Job& job) {
    harness::Case c{job.args, job.scenario + "wire-timing on\n", job.files, {}, ""};
    harness::Run run = harness::run(c);
    long long bytes = 0;
    int64_t first = -1, last = 0;
    for (const harness::Line& l : run.wire) {
        if (l.kind == 'C') continue;
        bytes += static_cast<long long>(l.bytes.size());
        if (first < 0 && l.kind == 'H') first = l.time_us;
        last = l.time_us;
    }
    double took = (last - first) / 1e6;
    double bound = bytes * 10.0 / 185000;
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
    const int rounds = 10;
    double best = 1e9, total = 0;
    size_t entries = 0, found = 0;
    for (int i = 0; i < rounds; i++) {
        auto start = std::chrono::steady_clock::now();
        std::vector<DumpLists::list_t> lists(paths.size());
        std::string why;
        for (size_t k = 0; k < paths.size(); k++)
            DumpLists::load(paths[k], lists[k], why);
        found =
            DumpLists::find(lists, 0x20000, "b61cd120", "0982bcc82deb9c4db08e602a22a2bb4f31e7e6ae")
                .size();
        double took = seconds_since(start);
        best = std::min(best, took);
        total += took;
        entries = 0;
        for (const auto& l : lists)
            entries += l.entries.size();
    }
    std::printf("Dump lists: both MAME lists, %.1f MB of XML, %zu entries: load and look up one "
                "image %.1f ms (best of %d), %.1f ms mean; %zu found\n",
                bytes / 1048576.0, entries, best * 1000, rounds, total / rounds * 1000, found);
}

void image_check() {
    for (int kb : {1024, 8192}) {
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
    c.transcript = false;
    harness::Run run = harness::run(c);
    std::printf("--check of a 1 MB image, whole process: cpu %.3f s (exit %d)\n", run.cpu_seconds,
                run.status);
}

} // namespace

int main() {
    std::printf("Zero-delay emulator. The figures include the emulator's own work, and the peak\n"
                "memory includes its virtual cartridge (the flash image it serves or programs).\n");
    for (const Job& job : {rom_read(1024), rom_read(8192), rom_write(1024), rom_write(8192),
                           ram_read(), ram_write()})
        measure(job);
    std::printf("\nLine-rate model, 8N1, latency 2 ms per turn of direction:\n");
    for (const Job& job : {rom_read(1024), rom_read(8192), rom_write(1024), rom_write(8192),
                           ram_read(), ram_write()})
        wire_time(job);
    std::printf("\n");
    dump_lists();
    image_check();
    return 0;
}
