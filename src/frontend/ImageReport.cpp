// --check and the report after a ROM read: the file read, the report printed,
// its facts given to the result document, the run's result.
#include "frontend/ImageReport.h"

#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "platform/api/files.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

namespace ImageReport {

namespace {

void describe(const facts_t& f, const lists_t& lists, Mode mode) {
    output::field("image", image_json(f, lists, mode));
}

enum class Read { ok, failed, bad_size };

// Reads an image into `seen`, in pieces; a size no cartridge has is refused
// before reading, so that a huge file is never read.
Read read_image(const std::string& path, RomImage::Accumulator& seen, size_t& size,
                std::string& why) {
    engine::ImageFile got = engine::read_image_file(path, seen);
    size = got.size;
    switch (got.outcome) {
    case engine::ImageFile::Outcome::ok: return Read::ok;
    case engine::ImageFile::Outcome::bad_size: return Read::bad_size;
    case engine::ImageFile::Outcome::not_regular:
        why = _("not a regular file");
        return Read::failed;
    case engine::ImageFile::Outcome::failed: why = std::strerror(got.error); return Read::failed;
    }
    return Read::failed;
}

// A dump that went to a pipe or a device, or into a file the user may write
// but not read, goes unchecked: the report speaks only of a file the user can
// open and see for themselves.
bool readable(const std::string& path) {
    std::FILE* file = platform::open_regular_input(path);
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        console->print(line);
        console->line();
    }
}

int report_after_read(const std::string& path, const RomImage::Accumulator& read,
                      const std::string& dat, examined_t* kept);

struct Preloaded {
    bool done = false;
    std::string dat;
    lists_t lists;
};
thread_local Preloaded preloaded;

// The lists loaded before the read, else now.
lists_t take_lists(const std::string& dat) {
    if (!preloaded.done || preloaded.dat != dat) return load_lists(dat);
    preloaded.done = false;
    return std::move(preloaded.lists);
}

int report_check(const std::string& path, const std::string& dat) {
    RomImage::Accumulator image;
    size_t size = 0;
    std::string why;
    Read read = read_image(path, image, size, why);
    output::field("file", path);
    if (read == Read::failed) {
        print({printf_text(_(">Cannot read %s: %s"), shown(path).c_str(), why.c_str())});
        output::field("detail", why);
        output::result(RES_FILE_READ);
        return 1;
    }
    print({printf_text(_("Image: %s, %s"), shown(path).c_str(), size_text(size).c_str())});
    if (read == Read::bad_size) {
        print({_("This is not a size a ROM image can have (32 KB to 8 MB, a power of two, or "
                 "1152, 1280 or 1536 KB).")});
        output::field("image", {{"size", size}});
        output::result(RES_FILE_SIZE);
        return 1;
    }
    lists_t lists = load_lists(dat);
    facts_t facts = examine(image, lists);
    print(render(facts, lists, Mode::check));
    describe(facts, lists, Mode::check);
    int status = exit_status(facts, Mode::check);
    output::result(status == 0 ? RES_SUCCESS : RES_FAILURE);
    return status;
}

} // namespace

void preload(const std::string& dat) {
    preloaded.lists = lists_t();
    preloaded.done = false;
    try {
        preloaded.lists = load_lists(dat);
        preloaded.dat = dat;
        preloaded.done = true;
    } catch (const std::bad_alloc&) {
        // The report after the read tries again, as it always did.
    }
}

int after_read(const std::string& path, const RomImage::Accumulator& read, const std::string& dat,
               examined_t* kept) {
    // The dump is in place and "Success." said: running out of memory for
    // the report must not end the run with a failure after that.
    try {
        return report_after_read(path, read, dat, kept);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int check_file(const std::string& path, const std::string& dat) {
    try {
        return report_check(path, dat);
    } catch (const std::bad_alloc&) {
        print({printf_text(_(">Cannot read %s: %s"), shown(path).c_str(), std::strerror(ENOMEM))});
        output::result(RES_FILE_READ);
        return 1;
    }
}

namespace {

int report_after_read(const std::string& path, const RomImage::Accumulator& read,
                      const std::string& dat, examined_t* kept) {
    // The transfer succeeded; the run ends as it did before there was a check
    // when the dump cannot be checked.
    if (!readable(path) || !read.has_header()) return 0;
    examined_t here;
    examined_t& seen = kept != nullptr ? *kept : here;
    seen.lists = take_lists(dat);
    seen.facts = examine(read, seen.lists);
    seen.done = true;
    const lists_t& lists = seen.lists;
    const facts_t& facts = seen.facts;
    print(render(facts, lists, Mode::after_read));
    describe(facts, lists, Mode::after_read);
    int status = exit_status(facts, Mode::after_read);
    // The transfer worked, but the file holds only part of the game.
    if (status != 0) output::result(RES_FILE_SIZE);
    return status;
}

} // namespace

} // namespace ImageReport