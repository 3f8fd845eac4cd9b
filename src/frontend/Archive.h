// The end of a read with -autoname or -log: the dump named after what it is,
// then its log beside it. A read without them passes through unchanged.
#pragma once

#include "frontend/ImageReport.h"
#include "platform/api/dirs.h"

#include <string>

namespace archive {

enum class Kind { rom, ram };

// A batch names the data of a failed read after the cartridge, with
// ".unverified"; a single read does so for a whole first pass that the
// second did not confirm, and leaves data cut short under its temporary name.
void name_failed_data(bool visibly);

class Dump {
public:
    explicit Dump(Kind kind);
    // -autoname: the FILE argument names a directory.
    bool naming() const;
    // Before the device is touched: the directory (`given` unless the command
    // line ended with an option); false after saying why it cannot be used.
    bool prepare(const std::string& given, bool given_is_option);
    // Once the device is open: the temporary name to read to; empty after
    // saying why there is none.
    std::string temporary();
    // The temporary file, made new, for the read's output file.
    platform::Handle take_file() { return std::move(made); }
    // After a failed read, with its exit status: names where the data stayed.
    int failed(int status);
    // After the read succeeded and the report was printed (its exit status
    // `status`): names the dump and writes its log; gives the run's exit status.
    int finish(const std::string& path, int status, const ImageReport::examined_t* seen);

private:
    Kind kind;
    std::string dir;
    platform::Folder folder;
    std::string temp;
    std::string temp_name; // in `folder`
    platform::Handle made;
};

} // namespace archive
