// What a front end hears while an operation runs: the progress of each
// transfer, and the events worth telling on the way. Called on the thread
// that runs the operation; the defaults ignore everything.
#pragma once

#include "jobs/Progress.h"

#include <cstddef>

namespace engine {

enum class Stage { read_rom, read_ram, write_rom, write_ram, erase_rom, erase_ram };

struct Progress {
    Stage stage;
    // Which transfer of an operation that makes more than one (a verified
    // read makes two); 1 of 1 otherwise.
    int pass = 1;
    int passes = 1;
    jobs::Step step;
};

struct Event {
    enum class Kind {
        verify_started,   // a comparing read begins
        verify_agreed,    // it matched the first pass, or the image written
        verify_disagreed, // `differing` bytes, the first at `first`
        verify_failed,    // it could not be read whole
        save_read_again,  // the backup reads the save once more: `reads` reads so far
        backup_storing,   // the backup's file is about to be written: a front end
                          // that ends the process on a signal holds it off
        backup_stored,    // ... until this, which follows it whatever the store gave
    };
    Kind kind;
    size_t first = 0;
    size_t differing = 0;
    int reads = 0;
};

class Observer {
public:
    virtual ~Observer() = default;
    virtual void progress(const Progress&) {}
    virtual void event(const Event&) {}
    // Each piece of a read_rom or read_ram as it went into the read's sink, in
    // order: the bytes the sink holds, for a front end that gathers or hashes
    // them on the way. A comparing read tells none.
    virtual void written(const unsigned char* /*data*/, size_t /*n*/) {}
};

} // namespace engine
