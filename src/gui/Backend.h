// What the page's server asks of the program behind it: the readers, the
// cartridge in one, the operations on it and the library folder. The server
// runs each operation on a worker thread of its own, one per reader at a
// time, and never asks for a reader's status while an operation runs on it;
// everything here may block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

struct Reader {
    std::string id;    // stable while it stays plugged in: its serial number, else its index
    std::string label; // what the user tells it by
};

struct Readers {
    std::vector<Reader> readers; // the ones that can be opened
    // When there are none: why, and what to do about it, already worded.
    std::string cause; // the JSON results' cause key ("no_device", "no_permission", ...)
    std::string cause_text;
    std::string fix_text;
};

// The cartridge as a status exchange gives it.
struct Status {
    bool answered = false; // the reader answered; otherwise `message` says why
    bool logo_ok = false;  // a cartridge is seated and its header can be read
    std::string message;
    std::string firmware_version;
    std::string manufacturer; // the flash chip's maker, and its name where known
    int manufacturer_id = 0;
    int chip_id = 0;
    std::string flash_chip;
    bool boot_block_locked = false;
    // The header, when logo_ok.
    std::string title;
    std::string cartridge_type;
    std::string rom_size;
    std::string ram_size;
    bool cgb = false;
    bool sgb = false;
    int checksum = 0;
    // The save check of the cartridge's save after a backup in this
    // session, with its word; empty before.
    std::string save_check;
};

// Where an operation stands; the server adds speed and time left.
struct Progress {
    std::string pass; // "read", "verify", "backup", "write", "erase"
    uint64_t done = 0;
    uint64_t total = 0; // 0 while unknown
};

// The operation's voice: called on the worker thread the operation runs on.
class Feed {
public:
    virtual ~Feed() = default;
    virtual void progress(const Progress& p) = 0;
    // A line the command line would print on the way (a warning, a note).
    virtual void note(const std::string& text) = 0;
};

struct Outcome {
    enum class Kind { done, failed, canceled, refused };
    Kind kind = Kind::failed;
    std::string message;            // the command line's result message, worded
    std::vector<std::string> lines; // what it printed after it (the image report, the save check)
    std::string file;               // the library file it made, a name from the listing
    std::string kept;               // the earlier file a cancel or a failure kept, where one was
};

// What must fit before a ROM write.
struct WriteChecks {
    bool read = true;                  // the file could be read and the status taken
    std::string message;               // why not, when !read
    std::vector<std::string> refusals; // nothing is written while there is one
    std::vector<std::string> warnings; // written only when the user says so
};

struct Dump {
    std::string file; // a bare name in the library folder
    std::string log;  // its log beside it, empty when none
    bool verified = false;
    std::string crc32;
    std::string title;
    std::string dat_name; // what the dump lists call it, empty when unknown
};

struct Save {
    std::string file;
    std::string game;
    std::string check; // the save check's word ("good", "blank", ...)
    std::string check_text;
    bool camera = false; // a Game Boy Camera save: its photos are listed
};

struct Backup {
    std::string id; // what restore_backup takes back
    std::string when;
    std::string check;
    uint64_t size = 0;
};

struct Game {
    std::string title;
    std::vector<Backup> backups; // newest first
};

struct Photo {
    int number = 0; // in album order, from 1
    bool deleted = false;
};

struct Album {
    std::string save; // the camera save's file
    std::vector<Photo> photos;
};

struct Library {
    std::vector<Dump> dumps;
    std::vector<Save> saves;
    std::vector<Game> backups;
    std::vector<Album> albums;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual Readers readers() = 0;
    virtual Status status(const std::string& reader) = 0;

    // The operations: each blocks until it is over and reports through `feed`.
    // A dump goes into the library as -autosize -autoname -verify -log would.
    virtual Outcome dump_rom(const std::string& reader, Feed& feed) = 0;
    virtual Outcome back_up_save(const std::string& reader, Feed& feed) = 0;
    virtual Outcome restore_backup(const std::string& reader, const std::string& backup,
                                   Feed& feed) = 0;
    // `path` is a file the user uploaded, in the library folder.
    virtual Outcome restore_file(const std::string& reader, const std::string& path,
                                 Feed& feed) = 0;
    virtual WriteChecks check_rom(const std::string& reader, const std::string& path) = 0;
    // `checked` is false for "write anyway": written as -nocheck writes.
    virtual Outcome flash_rom(const std::string& reader, const std::string& path, bool checked,
                              Feed& feed) = 0;
    // The RAM erase backs the save up first.
    virtual Outcome erase_rom(const std::string& reader, Feed& feed) = 0;
    virtual Outcome erase_ram(const std::string& reader, Feed& feed) = 0;
    // From another thread: the operation on `reader` ends soon as canceled,
    // keeping the earlier file as a cancel on the command line does.
    virtual void cancel(const std::string& reader) = 0;

    virtual Library library() = 0;
    // Photo `number` of the camera save `save` as a PNG file's bytes; false
    // when it has none.
    virtual bool camera_photo(const std::string& save, int number, std::vector<uint8_t>& png) = 0;
};

} // namespace gui
