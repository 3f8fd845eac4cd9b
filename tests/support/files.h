// Files, scratch directories and small file systems for the tests; nothing
// here runs the program, so a layer's tests can use it without building it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
void remove_tree(const std::string& dir);
// Bytes as text, for building fixtures.
std::string bytes(const std::vector<uint8_t>& data);
// The names in a directory but "." and "..", sorted; none where it cannot be read.
std::vector<std::string> names_in(const std::string& dir);

// A directory of its own below $TMPDIR (else /tmp), named after `name`, and
// removed with all it holds when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name = "kelv-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The path of `name` inside it.
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Writes `data` to `name` inside it and gives the file's path.
    std::string put(const std::string& name, const std::string& data) const;
    const std::string path;
};

// A small tmpfs mounted on the existing directory `at` with `options` (such
// as "size=16k"), for the cases of a full disk; where this process may not
// mount one, mounted() is false and the case is skipped. Unmounted at the
// latest when the object goes, before a scratch directory holding it is removed.
class Tmpfs {
public:
    Tmpfs(const std::string& at, const std::string& options);
    ~Tmpfs() { unmount(); }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }
    void unmount();

private:
    std::string at_;
    bool mounted_ = false;
};

} // namespace harness
