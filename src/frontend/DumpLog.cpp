/*
 * Gathers what a run learns on its way and turns it into the record the engine writes as a dump's
 * log. The status and the passes are kept per thread, so saw_status and pass have to be called on
 * the thread that later calls document or write; on another thread they would be found empty.
 */
#include "frontend/DumpLog.h"

#include "engine/DumpLog.h"
#include "frontend/Version.h"
#include "image/RomImage.h"
#include "platform/api/clock.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace dumplog {

namespace {

using Json = nlohmann::ordered_json;

// The run's arguments; the rest is each thread's own (a station reads on several).
std::vector<std::string> run_args;

struct Seen {
    std::vector<std::string>& args = run_args;
    bool have_status = false;
    status_t status{};
    std::vector<std::pair<std::string, std::string>> passes; // crc32, sha1
};

Seen& seen() {
    thread_local Seen s;
    return s;
}

} // namespace

// Starts past the program's own name and relies on the null that ends argv. No lock guards the
// shared list, so this has to run before other threads read it.
void arguments(char** argv) {
    seen().args.clear();
    for (char** arg = argv + 1; *arg != nullptr; arg++)
        seen().args.push_back(*arg);
}

void saw_status(const status_t& status) {
    seen().have_status = true;
    seen().status = status;
}

// A null adds no entry, so a place in passes is not a pass number: with pass 1 null and pass 2
// hashed, passes[0] is pass 2's.
void pass(const RomImage::hashes_t* hashes, int number) {
    if (number == 1) seen().passes.clear();
    if (hashes != nullptr) seen().passes.emplace_back(hashes->crc32, hashes->sha1);
}

std::string status_title() {
    const Seen& s = seen();
    if (!s.have_status || s.status.logo_ok != 1) return "";
    return RomImage::short_title(s.status.title);
}

namespace {

engine::DumpLogRecord record_of(const dump_t& dump) {
    const Seen& s = seen();
    engine::DumpLogRecord r;
    r.context.version = version_number();
    r.context.git = git_description();
    r.context.arguments = s.args;
    r.context.serial = Settings::device_serial();
    r.action = dump.action;
    r.path = dump.path;
    r.code = dump.code;
    r.have_status = s.have_status;
    r.status = s.status;
    r.passes = s.passes;
    r.autosize = Settings::autosize;
    r.verify = Settings::verify;
    r.autoname = Settings::autoname;
    // The record points into dump.seen rather than copying it, so the report must live until the
    // engine has used the record.
    if (dump.seen != nullptr && dump.seen->done) {
        r.facts = &dump.seen->facts;
        r.lists = &dump.seen->lists;
    }
    r.type_name = ImageReport::cart_type_text;
    r.when = clock_seconds();
    return r;
}

bool written(const engine::LogWritten& w, std::string& log_path, std::string& why) {
    log_path = w.path;
    if (!w.ok) why = std::strerror(w.error);
    return w.ok;
}

} // namespace

Json document(const dump_t& dump) { return engine::dump_log_document(record_of(dump)); }

bool write(const dump_t& dump, std::string& log_path, std::string& why) {
    return written(engine::write_dump_log(record_of(dump)), log_path, why);
}

bool write(const dump_t& dump, std::string& log_path, std::string& why, platform::Handle made) {
    return written(engine::write_dump_log(record_of(dump), std::move(made)), log_path, why);
}

} // namespace dumplog
