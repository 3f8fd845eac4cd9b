#include "files/OutputFile.h"

#include "files/Interrupt.h"
#include "platform/api/paths.h"
#include "results/Result.h"

#include <cerrno>
#include <cstdlib>

int (*OutputFile::rename_file)(const char*, const char*) = platform::replace_file;

namespace {

void split(const std::string& path, std::string& dir, std::string& base) {
    platform::split_path(path, dir, base);
}

} // namespace

OutputFile::OutputFile(std::string name) : target(std::move(name)) {}

OutputFile::OutputFile(std::string name, platform::Handle made)
    : target(std::move(name)), target_file(std::move(made)), created(true), new_only(true),
      made_error(target_file.valid() ? 0 : errno) {}

OutputFile::~OutputFile() {
    interrupt::Hold hold;
    target_file.close();
    drop_temp();
    interrupt::remove_when_killed(0, nullptr);
}

FILE* OutputFile::open() {
    interrupt::Hold hold;
    // As a write would open it, without emptying it: links are followed only
    // where the kernel allows, and a FIFO without a reader fails at once.
    if (new_only) {
        errno = made_error;
    } else if ((target_file = platform::open_output(target, true)).valid()) {
        created = true;
    } else if (errno == EEXIST) {
        created = platform::missing(target); // a dangling link
        target_file = platform::open_output(target, false);
    }
    if (!target_file.valid()) return nullptr;

    platform::OpenFacts st;
    if (!platform::open_facts(target_file, st)) {
        target_file.close();
        return nullptr;
    }
    bool regular = st.facts.kind == platform::Kind::regular;
    if (regular) real = platform::own_path(target_file, target);
    created_id = st.facts.id;

    // A new file holds nothing to keep, and a pipe or a device cannot be replaced.
    if (created || !regular) {
        mode = Mode::direct;
        if (created && !real.empty()) interrupt::remove_when_killed(0, real.c_str());
        return platform::stream_over(target_file, false);
    }

    if (!real.empty() && st.links == 1) {
        std::string dir, base;
        split(real, dir, base);
        // The replacement must look like the file it replaces, minus setuid and setgid.
        if (make_temp(dir, base) && platform::take_owner_and_mode(temp_file, target_file))
            mode = Mode::replace;
        else
            drop_temp();
    }
    if (mode == Mode::none) {
        std::string dir, base;
        split(real.empty() ? target : real, dir, base);
        if (!make_temp(platform::temporary_directory(), base)) {
            target_file.close();
            return nullptr;
        }
        mode = Mode::in_place;
    }
    interrupt::remove_when_killed(0, temp.c_str());
    FILE* stream = platform::stream_over(temp_file, true);
    if (stream == nullptr) {
        drop_temp();
        target_file.close();
        mode = Mode::none;
    }
    return stream;
}

bool OutputFile::abandon() {
    interrupt::Hold hold;
    bool freed = false;
    if (fresh()) {
        platform::FileFacts st = platform::file_facts(real, false);
        if (st.kind != platform::Kind::none && st.id == created_id &&
            std::remove(real.c_str()) == 0) {
            platform::sync_directory_of(real);
            freed = true;
        }
    }
    interrupt::remove_when_killed(0, nullptr);
    mode = Mode::none;
    return freed;
}

bool OutputFile::make_temp(const std::string& dir, const std::string& base) {
    const std::string suffix = ".kelv-XXXXXX";
    // The target's own name may use the whole limit; the temporary one is cut to fit.
    std::string shown = base;
    size_t room = platform::name_max(dir) - suffix.size() - 1;
    if (shown.size() > room) shown.resize(room);
    std::string pattern = platform::join_path(dir, "." + shown + suffix);
    temp_file = platform::create_unique(pattern);
    if (!temp_file.valid()) return false;
    temp = pattern;
    return true;
}

void OutputFile::drop_temp() {
    temp_file.close();
    if (!temp.empty()) platform::remove_now(temp.c_str());
    temp.clear();
}

bool OutputFile::copy_into_target() { return platform::copy_over(temp_file, target_file); }

int OutputFile::commit(int result) {
    interrupt::Hold hold;
    bool success = result == RES_SUCCESS;
    switch (mode) {
    case Mode::none: break;
    case Mode::direct:
        if (created && !real.empty()) platform::sync_directory_of(real);
        break;
    case Mode::replace:
    case Mode::in_place:
        if (!success) {
            drop_temp();
            kept = true;
            break;
        }
        if (mode == Mode::replace) {
            // Windows replaces no file that is still open, even by us.
            target_file.close();
            if (rename_file(temp.c_str(), real.c_str()) != 0) {
                kept = true;
                result = RES_FILE_WRITE;
            } else {
                temp.clear();
                platform::sync_directory_of(real);
            }
        } else if (!copy_into_target()) {
            result = RES_FILE_WRITE;
        }
        if (result == RES_FILE_WRITE) {
            // The whole dump is there and must outlive the failure.
            left = temp;
            temp.clear();
        }
        drop_temp();
        break;
    }
    interrupt::remove_when_killed(0, nullptr);
    mode = Mode::none;
    return result;
}
