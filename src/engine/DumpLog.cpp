/*
 * Describes a finished dump as a JSON document and writes it beside the dump. dump_log_document
 * works from the record and reads the dump itself only when the record has no hashed facts. Both
 * forms of write_dump_log set up an OutputFile and hand it to write_into, which builds the whole
 * text before opening the file, then writes, closes and commits. The dump must already be at
 * record.path by then.
 */
#include "engine/DumpLog.h"

#include "engine/Digest.h"
#include "files/OutputFile.h"
#include "image/RomImage.h"
#include "jobs/Transfer.h"
#include "platform/api/calendar.h"
#include "platform/api/paths.h"
#include "results/ResultKey.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace engine {

namespace {

using Json = nlohmann::ordered_json;

// On false the digest is untouched, and the caller goes on to digest_file.
bool known_figures(const DumpLogRecord& r, digest_t& digest) {
    if (r.facts == nullptr || !r.facts->hashed) return false;
    digest.size = static_cast<long long>(r.facts->size);
    digest.crc32 = r.facts->hashes.crc32;
    digest.sha1 = r.facts->hashes.sha1;
    return true;
}

} // namespace

Json dump_log_document(const DumpLogRecord& r) {
    Json doc = {{"log", 1}, {"program", "kelv"}, {"version", r.context.version}};
    if (!r.context.git.empty()) doc["git"] = r.context.git;
    std::tm when{};
    platform::utc_time(r.when, when);
    char date[32];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%SZ", &when);
    doc["date"] = date;

    Json reader = Json::object();
    // An unknown serial is written as null, so the key is present either way.
    reader["serial"] = r.context.serial.empty() ? Json(nullptr) : Json(r.context.serial);
    if (r.have_status) {
        reader["firmware_version"] = firmware_version(r.status);
        reader["manufacturer_id"] = r.status.manufacturer_id;
        reader["manufacturer"] = r.status.manufacturer;
        reader["chip_id"] = r.status.chip_id;
    }
    doc["reader"] = reader;
    doc["action"] = r.action;
    doc["arguments"] = r.context.arguments;
    doc["options"] = {{"autosize", r.autosize}, {"verify", r.verify}, {"autoname", r.autoname}};
    if (r.have_status && r.status.logo_ok == 1)
        doc["cartridge_title"] = RomImage::short_title(r.status.title);
    doc["file"] = platform::base_name(r.path);

    digest_t digest;
    // A ROM's figures are its facts', gathered as it was written; a save is read back.
    bool read_back = known_figures(r, digest) || digest_file(r.path, digest);
    if (read_back) doc["size"] = digest.size;
    Json passes = Json::array();
    // A verified read lists the record's passes, however many there are. Any other read gets a
    // single pass made from the figures above, or an empty list when the dump could not be read.
    if (r.verify)
        for (const auto& p : r.passes)
            passes.push_back({{"crc32", p.first}, {"sha1", p.second}});
    else if (read_back)
        passes.push_back({{"crc32", digest.crc32}, {"sha1", digest.sha1}});
    doc["passes"] = passes;
    // Needs exactly two passes that agree in both CRC32 and SHA-1; with only one pass recorded it
    // is false.
    doc["verified"] = r.verify && r.passes.size() == 2 && r.passes[0] == r.passes[1];
    if (r.facts != nullptr) {
        static const DumpListSet none;
        doc["image"] = image_json(*r.facts, r.lists != nullptr ? *r.lists : none,
                                  ImageDetail::every_fact, r.type_name);
    }
    doc["result"] = {{"code", r.code}, {"message", result_key(r.code)}};
    return doc;
}

namespace {

LogWritten write_into(OutputFile& out, const DumpLogRecord& record) {
    LogWritten w;
    w.path = record.path + ".log.json";
    // Arguments, paths and titles may hold bytes that are not UTF-8; with replace, dump
    // substitutes them where its default would throw.
    std::string text =
        dump_log_document(record).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    errno = 0;
    FILE* file = out.open();
    if (file == nullptr) {
        w.error = errno != 0 ? errno : EIO;
        return w;
    }
    bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The write's errno is kept because closing may overwrite it; an error from closing is
    // recorded only if the write itself went well.
    int error = whole ? 0 : errno;
    int result = transfer::close_file(file, whole ? RES_SUCCESS : RES_FILE_WRITE);
    if (result != RES_SUCCESS && error == 0) error = errno;
    // commit is called after a failure too and is given the failing code; its own result decides
    // whether the log counts as written.
    result = out.commit(result);
    if (result == RES_SUCCESS) {
        w.ok = true;
        return w;
    }
    w.error = error != 0 ? error : EIO;
    return w;
}

} // namespace

LogWritten write_dump_log(const DumpLogRecord& record) {
    OutputFile out(record.path + ".log.json");
    return write_into(out, record);
}

// Takes over the handle, so the log goes into the file already made for it.
LogWritten write_dump_log(const DumpLogRecord& record, platform::Handle made) {
    OutputFile out(record.path + ".log.json", std::move(made));
    return write_into(out, record);
}

} // namespace engine
