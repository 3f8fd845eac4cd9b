// An image file that a read creates. The target is opened first as any program
// writing it would open it, so the kernel decides whether it may be written.
// A file that existed is then replaced only after a whole read: the data goes
// to a temporary file beside it and is renamed onto it at the end, or, where
// renaming would lose the file's owner or its other names, copied into it.
#pragma once

#include "platform/api/files.h"

#include <cstdio>
#include <string>

class OutputFile {
public:
    explicit OutputFile(std::string target);
    // A target this run has just made as a new file (`made`), or could not
    // make (invalid): nothing else is ever opened under its name.
    OutputFile(std::string target, platform::Handle made);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The stream to write to, or null when the target may not be written.
    // Nothing of the target changes, except that a file that did not exist
    // is created, as any write would create it.
    FILE* open();
    // Call after the stream was closed, with the read's result. Puts the data
    // under the target's name after a success, or after a failure when no file
    // of that name existed; gives the result to report.
    int commit(int result);
    // True when the stream writes a regular file that this run created.
    bool fresh() const { return mode == Mode::direct && created && !real.empty(); }
    // Instead of commit, for a fresh file: the stream was closed and its data
    // belongs elsewhere, so the name is freed again. False when the file
    // under that name is no longer the one created.
    bool abandon();
    // True when a failed read left an earlier file of that name as it was.
    bool kept_existing() const { return kept; }
    // Where the data written is until the commit; empty for a pipe or a device.
    const std::string& holding() const { return mode == Mode::direct ? real : temp; }
    // Finished data that could not be put under the target's name stays here.
    const std::string& left_in() const { return left; }

    // Where the rename is done; tests put a failing one here.
    static int (*rename_file)(const char* from, const char* to);

private:
    enum class Mode { none, direct, replace, in_place };

    bool make_temp(const std::string& dir, const std::string& base);
    bool copy_into_target();
    void drop_temp();

    std::string target;
    std::string real; // the opened file's own path, links resolved by the kernel
    std::string temp;
    Mode mode = Mode::none;
    platform::Handle target_file;
    platform::Handle temp_file;
    bool created = false;
    bool new_only = false;
    int made_error = 0;
    platform::FileId created_id;
    bool kept = false;
    std::string left;
};
