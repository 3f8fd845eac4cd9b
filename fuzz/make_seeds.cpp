// Seeds for the targets whose checks want a game's save that is right from
// end to end, which a fuzzer would take long to find: the test fixtures'
// saves, laid out as the targets read a whole save.
// Usage: kelv_make_fuzz_seeds DIR (makes DIR/save_check/, DIR/camera_album/)
#include "support/camera_fixture.h"
#include "support/save_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool put(const std::string& dir, const std::string& name, const fixture::Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The header (its place is there without one too), the save, and the last
// byte: with the header or not, the save whole.
fixture::Bytes save_seed(const fixture::Bytes& header, const fixture::Bytes& save) {
    fixture::Bytes seed = header.empty() ? fixture::Bytes(22, 0) : header;
    seed.insert(seed.end(), save.begin(), save.end());
    seed.push_back(header.empty() ? 0x40 : 0xC0);
    return seed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string saves = std::string(argv[1]) + "/save_check";
    const fixture::Bytes none;
    bool ok = put(saves, "gen1", save_seed(none, fixture::gen1_save(true))) &&
              put(saves, "gen1-header",
                  save_seed(fixture::header("POKEMON RED\0\0\0\0\0", 0x13, 0x03),
                            fixture::gen1_save())) &&
              put(saves, "gold-silver", save_seed(none, fixture::gold_silver_save())) &&
              put(saves, "crystal", save_seed(none, fixture::crystal_save())) &&
              put(saves, "ladx", save_seed(none, fixture::ladx_save({1, 3}))) &&
              put(saves, "camera", save_seed(none, fixture::camera_save()));
    fixture::Bytes camera = fixture::camera_save();
    camera.push_back(1);
    ok = ok && put(std::string(argv[1]) + "/camera_album", "camera", camera);
    if (!ok) std::fprintf(stderr, "%s: cannot write the seeds in %s\n", argv[0], argv[1]);
    return ok ? 0 : 1;
}
