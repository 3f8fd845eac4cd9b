#include "frontend/DumpLog.h"

#include "engine/Digest.h"
#include "files/OutputFile.h"
#include "frontend/Version.h"
#include "image/RomImage.h"
#include "jobs/Transfer.h"
#include "messages/Output.h"
#include "platform/api/calendar.h"
#include "platform/api/clock.h"
#include "platform/api/paths.h"
#include "protocol/Logic.h"
#include "results/Result.h"
#include "settings/Settings.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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

std::string firmware(const status_t& s) {
    return std::to_string(s.version[0]) + std::to_string(s.version[1]) + "." +
           std::to_string(s.version[2]) + std::to_string(s.version[3]);
}

} // namespace

void arguments(char** argv) {
    seen().args.clear();
    for (char** arg = argv + 1; *arg != nullptr; arg++)
        seen().args.push_back(*arg);
}

void saw_status(const status_t& status) {
    seen().have_status = true;
    seen().status = status;
}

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

bool known_figures(const dump_t& dump, digest_t& digest) {
    if (dump.seen == nullptr || !dump.seen->done || !dump.seen->facts.hashed) return false;
    const ImageReport::facts_t& f = dump.seen->facts;
    digest.size = static_cast<long long>(f.size);
    digest.crc32 = f.hashes.crc32;
    digest.sha1 = f.hashes.sha1;
    return true;
}

} // namespace

Json document(const dump_t& dump) {
    const Seen& s = seen();
    Json doc = {{"log", 1}, {"program", "kelv"}, {"version", version_number()}};
    if (*git_description() != '\0') doc["git"] = git_description();
    std::time_t now = clock_seconds();
    std::tm when{};
    platform::utc_time(now, when);
    char date[32];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%SZ", &when);
    doc["date"] = date;

    Json reader = Json::object();
    const std::string& serial = Settings::device_serial();
    reader["serial"] = serial.empty() ? Json(nullptr) : Json(serial);
    if (s.have_status) {
        reader["firmware_version"] = firmware(s.status);
        reader["manufacturer_id"] = s.status.manufacturer_id;
        reader["manufacturer"] = s.status.manufacturer;
        reader["chip_id"] = s.status.chip_id;
    }
    doc["reader"] = reader;
    doc["action"] = dump.action;
    doc["arguments"] = s.args;
    doc["options"] = {{"autosize", Settings::autosize},
                      {"verify", Settings::verify},
                      {"autoname", Settings::autoname}};
    if (s.have_status && s.status.logo_ok == 1)
        doc["cartridge_title"] = RomImage::short_title(s.status.title);
    doc["file"] = platform::base_name(dump.path);

    digest_t digest;
    // A ROM's figures are its report's, gathered as it was written; a save is read back.
    bool read_back = known_figures(dump, digest) || digest_file(dump.path, digest);
    if (read_back) doc["size"] = digest.size;
    Json passes = Json::array();
    if (Settings::verify)
        for (const auto& p : s.passes)
            passes.push_back({{"crc32", p.first}, {"sha1", p.second}});
    else if (read_back)
        passes.push_back({{"crc32", digest.crc32}, {"sha1", digest.sha1}});
    doc["passes"] = passes;
    doc["verified"] = Settings::verify && s.passes.size() == 2 && s.passes[0] == s.passes[1];
    if (dump.seen != nullptr && dump.seen->done)
        doc["image"] =
            ImageReport::image_json(dump.seen->facts, dump.seen->lists, ImageReport::Mode::check);
    doc["result"] = {{"code", dump.code}, {"message", output::result_key(dump.code)}};
    return doc;
}

namespace {

bool write_into(OutputFile& out, const dump_t& dump, std::string& why) {
    std::string text =
        document(dump).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    errno = 0;
    FILE* file = out.open();
    if (file == nullptr) {
        why = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = whole ? 0 : errno;
    int result = transfer::close_file(file, whole ? RES_SUCCESS : RES_FILE_WRITE);
    if (result != RES_SUCCESS && error == 0) error = errno;
    result = out.commit(result);
    if (result == RES_SUCCESS) return true;
    why = std::strerror(error != 0 ? error : EIO);
    return false;
}

} // namespace

bool write(const dump_t& dump, std::string& log_path, std::string& why) {
    log_path = dump.path + ".log.json";
    OutputFile out(log_path);
    return write_into(out, dump, why);
}

bool write(const dump_t& dump, std::string& log_path, std::string& why, platform::Handle made) {
    log_path = dump.path + ".log.json";
    OutputFile out(log_path, std::move(made));
    return write_into(out, dump, why);
}

} // namespace dumplog
