// Writes the camera fixture's save to the file named, for the browser tests
// of the real program.
#include "support/camera_fixture.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelv-camera-fixture FILE\n");
        return 2;
    }
    std::vector<uint8_t> save = fixture::camera_save();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    bool whole = std::fwrite(save.data(), 1, save.size(), out) == save.size();
    return std::fclose(out) == 0 && whole ? 0 : 1;
}
