/*
 * Serves the page over HTTP and turns its requests into work for the backend. A guard checks each
 * request first; queries are answered directly, while dumping or changing a cartridge starts a
 * worker, at most one per reader, and is answered 202. The worker reports through numbered events,
 * which open pages receive on a long-lived stream. slots_mutex covers the slots, the uploads and
 * the closing flag, events_mutex covers the stream, and a reader's device mutex is held while an
 * operation, status or check uses it. The address is complete after start; stop ends the workers
 * before the streams and the listener.
 */
#include "gui/Server.h"

#include "gui/Page.h"
#include "gui/PageStrings.h"
#include "gui/Rules.h"
#include "platform/api/desktop.h"
#include "platform/api/dirs.h"
#include "platform/api/files.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace gui {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// 8u << 20 is 8 MiB and 128u << 10 is 128 KiB, in bytes; a file of exactly that size is still
// accepted.
const size_t rom_limit = 8u << 20;
const size_t save_limit = 128u << 10;
// The events kept for a page that reconnects with Last-Event-ID.
const size_t events_kept = 256;
// A progress event at most this often, besides each pass's first and last.
const auto progress_interval = std::chrono::milliseconds(100);
// The server's threads: a page holds one for its event stream and one or two
// for its requests; a few pages may be open.
const size_t worker_threads = 16;

const char* outcome_key(Outcome::Kind k) {
    switch (k) {
    case Outcome::Kind::done: return "done";
    case Outcome::Kind::failed: return "failed";
    case Outcome::Kind::canceled: return "canceled";
    case Outcome::Kind::refused: return "refused";
    }
    return "failed";
}

// Texts from files and cartridges may be no UTF-8: replaced, never thrown.
std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void reply(httplib::Response& res, int code, const json& body) {
    res.status = code;
    res.set_content(dumped(body), "application/json");
}

void refuse(httplib::Response& res, int code, const char* key) {
    reply(res, code, json{{"error", key}});
}

json status_json(const Status& s) {
    return json{{"answered", s.answered},
                {"logo_ok", s.logo_ok},
                {"message", s.message},
                {"firmware_version", s.firmware_version},
                {"manufacturer", s.manufacturer},
                {"manufacturer_id", s.manufacturer_id},
                {"chip_id", s.chip_id},
                {"flash_chip", s.flash_chip},
                {"boot_block_locked", s.boot_block_locked},
                {"title", s.title},
                {"cartridge_type", s.cartridge_type},
                {"rom_size", s.rom_size},
                {"ram_size", s.ram_size},
                {"cgb", s.cgb},
                {"sgb", s.sgb},
                {"checksum", s.checksum},
                {"save_check", s.save_check}};
}

json library_json(const Library& lib, const std::string& folder) {
    json dumps = json::array(), saves = json::array(), games = json::array(),
         albums = json::array();
    for (const Dump& d : lib.dumps)
        dumps.push_back({{"file", d.file},
                         {"log", d.log},
                         {"verified", d.verified},
                         {"crc32", d.crc32},
                         {"title", d.title},
                         {"dat_name", d.dat_name}});
    for (const Save& s : lib.saves)
        saves.push_back({{"file", s.file},
                         {"game", s.game},
                         {"check", s.check},
                         {"check_text", s.check_text},
                         {"camera", s.camera}});
    for (const Game& g : lib.backups) {
        json list = json::array();
        for (const Backup& b : g.backups)
            list.push_back({{"id", b.id}, {"when", b.when}, {"check", b.check}, {"size", b.size}});
        games.push_back({{"title", g.title}, {"backups", list}});
    }
    for (const Album& a : lib.albums) {
        json photos = json::array();
        for (const Photo& p : a.photos)
            photos.push_back({{"number", p.number}, {"deleted", p.deleted}});
        albums.push_back({{"save", a.save}, {"photos", photos}});
    }
    return json{{"folder", folder},
                {"dumps", dumps},
                {"saves", saves},
                {"backups", games},
                {"albums", albums}};
}

// The names a listing gave, which alone are served.
bool listed(const Library& lib, const std::string& name) {
    for (const Dump& d : lib.dumps)
        if (d.file == name || (!d.log.empty() && d.log == name)) return true;
    for (const Save& s : lib.saves)
        if (s.file == name) return true;
    return false;
}

} // namespace

// 16 bytes give 32 hex digits, high half first: 0xa7 becomes "a7". An empty result means the
// system gave no random bytes, and the callers treat it as a failure.
std::string make_token() {
    unsigned char bytes[16];
    if (!platform::random_bytes(bytes, sizeof bytes)) return "";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Everything the server holds. Routes, workers and streams keep a plain pointer to it, so it may
// go only after stop has joined them.
struct Server::Impl {
    Backend& backend;
    Options options;
    httplib::Server http;
    std::thread listener;
    // -1 until start has bound the socket. It is written before the listener thread exists, which
    // is why the guard reads it without a lock; the same goes for the cookie's name.
    int bound_port = -1;
    std::string cookie;
    json strings_en, strings_de;
    platform::Folder folder;

    // The event stream.
    std::mutex events_mutex;
    std::condition_variable events_changed;
    // Oldest first, with ids that rise by one; the first event gets id 1, so a last_event of 0
    // means none yet.
    std::deque<std::pair<uint64_t, std::string>> events;
    uint64_t last_event = 0;
    bool ending = false;

    // One operation per reader; a status exchange waits for the device too.
    struct Slot {
        // Held for a whole operation, or for one status or check. The fields op and progress
        // belong to slots_mutex instead, so that a listing can read them while the device is busy.
        std::mutex device;
        std::string op; // the operation running, empty when idle
        json progress;  // its latest progress event
        std::thread worker;
    };
    std::mutex slots_mutex;
    // Entries are added but not erased, so a Slot's address stays good after slots_mutex is
    // released; workers and stop rely on that.
    std::map<std::string, std::unique_ptr<Slot>> slots;
    std::vector<std::string> known_readers;
    // Set by stop under slots_mutex. Whoever starts a worker or files an upload tests it under the
    // same lock, so nothing new slips in behind stop.
    bool closing = false;
    bool stopped = false;

    struct Upload {
        std::string kind; // "rom" or "save"
        std::string file; // its name in the library folder
        std::string shown;
        uint64_t size = 0;
        int users = 0;
        uint64_t order = 0;
    };
    std::map<std::string, Upload> uploads;
    uint64_t upload_order = 0;

    Impl(Backend& b, Options o) : backend(b), options(std::move(o)) {}

    // Events

    void publish(json event) {
        // The number and the place in the queue are given under one lock, so the ids in the queue
        // rise without gaps. Beyond 256 events the oldest goes, and a page that resumes from
        // before it misses that one.
        std::lock_guard<std::mutex> lock(events_mutex);
        events.emplace_back(++last_event, dumped(event));
        while (events.size() > events_kept)
            events.pop_front();
        events_changed.notify_all();
    }

    void stream(const httplib::Request& req, httplib::Response& res) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(events_mutex);
            // A fresh page starts at the present end and hears only what comes next; what is
            // already running it can learn from /api/readers.
            seen = last_event;
        }
        std::string resume = req.get_header_value("Last-Event-ID");
        if (!resume.empty()) {
            char* end = nullptr;
            // With last_event at 40, "37" sends 38 to 40 again. Text with anything left over after
            // the number, or an id above 40, say from an earlier run of the server, is ignored and
            // the stream starts at the end.
            unsigned long long n = std::strtoull(resume.c_str(), &end, 10);
            if (end != nullptr && *end == '\0' && n <= seen) seen = n;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream", [this, seen](size_t, httplib::DataSink& sink) mutable {
                std::string out;
                {
                    std::unique_lock<std::mutex> lock(events_mutex);
                    // Wakes for a new event, for the end, or after 15 seconds at the latest. The
                    // predicate also covers an event published between two calls, whose notify
                    // this stream did not hear.
                    events_changed.wait_for(lock, std::chrono::seconds(15),
                                            [&] { return ending || last_event > seen; });
                    if (ending) {
                        sink.done();
                        return false;
                    }
                    for (const auto& e : events) {
                        if (e.first <= seen) continue;
                        out += "id: " + std::to_string(e.first) + "\ndata: " + e.second + "\n\n";
                        seen = e.first;
                    }
                    seen = last_event;
                }
                // A comment keeps proxies and the browser from giving up on a quiet stream.
                if (out.empty()) out = ": idle\n\n";
                // Written after the lock is released: a slow page must not hold up publish and
                // with it the workers. A failed write returns false, which ends the stream.
                return sink.write(out.data(), out.size());
            });
    }

    // Readers

    bool known(const std::string& reader) {
        {
            std::lock_guard<std::mutex> lock(slots_mutex);
            for (const std::string& r : known_readers)
                if (r == reader) return true;
        }
        // Asked without slots_mutex, since a search for devices may take a while and workers need
        // the lock for their progress. An id not in the list therefore costs one search, and the
        // list is replaced by what it found.
        Readers now = backend.readers();
        std::lock_guard<std::mutex> lock(slots_mutex);
        known_readers.clear();
        for (const Reader& r : now.readers)
            known_readers.push_back(r.id);
        for (const std::string& r : known_readers)
            if (r == reader) return true;
        return false;
    }

    // The caller holds slots_mutex. A reader seen for the first time gets an empty, idle slot.
    Slot& slot(const std::string& reader) {
        auto& s = slots[reader];
        if (!s) s.reset(new Slot);
        return *s;
    }

    // Operations

    class Voice : public Feed {
    public:
        // Turns the backend's reports on one operation into events. Two threads work here: the
        // operation's own, which calls progress and note, and the flusher, which sends a held
        // event when no later report comes to replace it.
        Voice(Impl& server, std::string reader, std::string op)
            : impl(server), on(std::move(reader)), what(std::move(op)),
              flusher([this] { flush_held(); }) {}
        // The flusher uses the members, so it is joined before they go. An event still held is
        // dropped; the "finished" event that follows makes it needless.
        ~Voice() override {
            {
                std::lock_guard<std::mutex> lock(m);
                ending = true;
            }
            wake.notify_all();
            flusher.join();
        }

        void progress(const Progress& p) override {
            auto now = Clock::now();
            bool new_pass = p.pass != pass;
            if (new_pass) {
                pass = p.pass;
                pass_start = now;
                pass_done = p.done;
            }
            double seconds = std::chrono::duration<double>(now - pass_start).count();
            // With 0 done at the start of a pass and 1,000,000 of 4,000,000 after 2 seconds, speed
            // is 500,000 a second, eta 6 seconds and percent 25. In the first 0.2 seconds the
            // speed stays 0, as so short a time gives wild values; eta is then -1, unknown, unless
            // the pass is complete.
            double speed = seconds > 0.2 && p.done > pass_done ? (p.done - pass_done) / seconds : 0;
            double eta = speed > 0 && p.total > p.done      ? (p.total - p.done) / speed
                         : p.total > 0 && p.done >= p.total ? 0
                                                            : -1;
            // Rounded down, so 999 of 1000 is 99 and 100 stands for a finished pass; a total of 0
            // gives 0 without dividing.
            int percent = p.total > 0 ? static_cast<int>(p.done * 100 / p.total) : 0;
            json e{{"type", "progress"},
                   {"reader", on},
                   {"op", what},
                   {"pass", p.pass},
                   {"done", p.done},
                   {"total", p.total},
                   {"percent", percent},
                   {"speed", uint64_t(speed)},
                   {"eta", eta < 0 ? -1 : int(eta + 0.5)}};
            std::lock_guard<std::mutex> lock(m);
            // Say the last event went out 40 ms ago: this one is held and replaces an older held
            // one, so the page gets the newest figures.
            if (!new_pass && now - last < progress_interval &&
                !(p.total > 0 && p.done >= p.total)) {
                // Sent once the interval is over, should the transfer stall meanwhile.
                held = std::move(e);
                return;
            }
            // An older held event must go before this one is sent, or the flusher would send it
            // afterwards and the progress would jump back.
            held = nullptr;
            send(e, now);
        }

        void note(const std::string& text) override {
            impl.publish({{"type", "note"}, {"reader", on}, {"op", what}, {"text", text}});
        }

    private:
        // With `m` held.
        void send(const json& e, Clock::time_point now) {
            last = now;
            {
                // Kept in the slot for a page that opens midway. Locks are taken in the order m,
                // slots_mutex, events_mutex; taking m with slots_mutex held could deadlock.
                std::lock_guard<std::mutex> lock(impl.slots_mutex);
                impl.slot(on).progress = e;
            }
            impl.publish(e);
        }

        void flush_held() {
            std::unique_lock<std::mutex> lock(m);
            while (!ending) {
                // Wakes every 100 ms or at the end. A held event whose interval is not over yet
                // waits for another turn, so it goes out within about 200 ms of the last one sent.
                wake.wait_for(lock, progress_interval);
                auto now = Clock::now();
                if (ending || held.is_null() || now - last < progress_interval) continue;
                json e = std::move(held);
                held = nullptr;
                send(e, now);
            }
        }

        Impl& impl;
        std::string on, what;
        std::string pass; // the operation's thread alone
        Clock::time_point pass_start;
        uint64_t pass_done = 0;
        std::mutex m; // what the flusher shares
        std::condition_variable wake;
        Clock::time_point last;
        json held;
        bool ending = false;
        std::thread flusher; // last: it starts once the rest is there
    };

    // Starts `body` on a worker of its own unless the reader is busy: 202,
    // or 409 "busy" (503 while the server stops).
    void run(httplib::Response& res, const std::string& reader, const std::string& op,
             std::function<Outcome(Feed&)> body, std::function<void(const Outcome&)> after = {}) {
        // Held to the end of the call: the test for a running operation and the claim on the
        // reader are one step, so of two requests at once one gets 409.
        std::lock_guard<std::mutex> lock(slots_mutex);
        if (closing) return refuse(res, 503, "closing");
        Slot& s = slot(reader);
        if (!s.op.empty()) return refuse(res, 409, "busy");
        // The previous worker has cleared op under slots_mutex and does not take that lock again,
        // so joining it here cannot deadlock. A thread that is still joinable must be joined
        // before another is assigned to it, or the program ends.
        if (s.worker.joinable()) s.worker.join();
        s.op = op;
        s.progress = nullptr;
        // Published before the thread exists, so that "started" comes ahead of the worker's own
        // events.
        publish({{"type", "started"}, {"reader", reader}, {"op", op}});
        // The worker outlives the request, so everything is captured by value but the slot, which
        // stays in the map; the response must not be touched from here.
        s.worker = std::thread([this, &s, reader, op, body, after] {
            Outcome out;
            {
                // Waits for a status exchange or check still under way. voice is declared later
                // and so destroyed first: the flusher has ended, and no progress can follow, by
                // the time "finished" is published.
                std::lock_guard<std::mutex> device(s.device);
                Voice voice(*this, reader, op);
                out = body(voice);
            }
            // Runs while the reader still counts as busy, and without slots_mutex, which
            // give_upload takes itself.
            if (after) after(out);
            {
                std::lock_guard<std::mutex> l(slots_mutex);
                s.op.clear();
                s.progress = nullptr;
            }
            publish({{"type", "finished"},
                     {"reader", reader},
                     {"op", op},
                     {"outcome", outcome_key(out.kind)},
                     {"message", out.message},
                     {"lines", out.lines},
                     {"file", out.file},
                     {"kept", out.kept}});
        });
        reply(res, 202, json{{"op", op}});
    }

    // Uploads

    void drop_upload(const std::string& id) {
        // The caller holds slots_mutex. An upload in use stays. `id` may be a reference to the
        // entry's own key, so it is not read after the erase.
        auto it = uploads.find(id);
        if (it == uploads.end() || it->second.users > 0) return;
        folder.remove(it->second.file);
        uploads.erase(it);
    }

    // Takes the upload `id` of `kind` for an operation; false when there is none.
    bool take_upload(const std::string& id, const std::string& kind, std::string& path) {
        // The kind must match, so a file sent as a save cannot be flashed as a ROM. Each success
        // raises the count by one and needs exactly one give_upload, whatever becomes of the
        // operation.
        std::lock_guard<std::mutex> lock(slots_mutex);
        auto it = uploads.find(id);
        if (it == uploads.end() || it->second.kind != kind) return false;
        ++it->second.users;
        path = folder.path_of(it->second.file);
        return true;
    }

    void give_upload(const std::string& id, bool used_up) {
        std::lock_guard<std::mutex> lock(slots_mutex);
        auto it = uploads.find(id);
        if (it == uploads.end()) return;
        --it->second.users;
        // Used up means the operation was done. After a failure or refusal the file stays, so the
        // page can try again without sending it anew.
        if (used_up) drop_upload(id);
    }

    void upload(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& content) {
        std::string kind = req.get_param_value("kind");
        if (kind != "rom" && kind != "save") return refuse(res, 400, "bad_request");
        size_t limit = kind == "rom" ? rom_limit : save_limit;
        // The name starts with a dot, which plain_name refuses, so an upload cannot be fetched
        // through /api/file.
        std::string name = kind == "rom" ? ".kelv-upload-XXXXXX.gb" : ".kelv-upload-XXXXXX.sav";
        platform::Handle h = folder.create_unique(name);
        if (!h.valid()) return refuse(res, 500, "file_write");
        std::FILE* out = platform::stream_over(h, false);
        if (out == nullptr) {
            folder.remove(name);
            return refuse(res, 500, "file_write");
        }
        uint64_t size = 0;
        bool over = false, failed = false;
        // The rest of a body over the limit is read and dropped, so that the
        // client is still listening for the refusal.
        content([&](const char* data, size_t n) {
            size += n;
            over = over || size > limit;
            if (!over && !failed && std::fwrite(data, 1, n, out) != n) failed = true;
            return true;
        });
        // stdio buffers the data, so a full disk may show only when fclose flushes the rest.
        if (std::fclose(out) != 0) failed = true;
        if (over || failed) {
            folder.remove(name);
            return over ? refuse(res, 413, "too_large") : refuse(res, 500, "file_write");
        }
        std::string id = make_token();
        std::lock_guard<std::mutex> lock(slots_mutex);
        // closing is tested under the lock that stop takes, so no file is entered once stop has
        // begun; one that comes too late is removed at once.
        if (id.empty() || closing) {
            folder.remove(name);
            return refuse(res, 503, "closing");
        }
        // A few at a time: the oldest unused one goes.
        while (uploads.size() >= 4) {
            auto oldest = uploads.end();
            for (auto it = uploads.begin(); it != uploads.end(); ++it)
                if (it->second.users == 0 &&
                    (oldest == uploads.end() || it->second.order < oldest->second.order))
                    oldest = it;
            if (oldest == uploads.end()) break;
            drop_upload(oldest->first);
        }
        uploads[id] = Upload{kind, name, req.get_param_value("name"), size, 0, ++upload_order};
        reply(res, 200, json{{"upload", id}, {"size", size}});
    }

    // Requests

    // What every request must carry, before anything else looks at it.
    httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        // Tested first, because a foreign name that resolves to this machine arrives with that
        // name in Host; the token is not looked at then.
        std::string host = req.get_header_value("Host");
        if (!host_allowed(host, bound_port, options.listen)) {
            refuse(res, 403, "host");
            return R::Handled;
        }
        std::string given = cookie_value(req.get_header_value("Cookie"), cookie);
        if (req.method == "GET" && (req.path == "/" || req.path == "/index.html") &&
            req.has_param("token")) {
            if (!same_secret(req.get_param_value("token"), options.token)) {
                refuse(res, 403, "token");
                return R::Handled;
            }
            // Once from the URL, then from the cookie: the address bar and the
            // history keep no secret.
            res.set_header("Set-Cookie",
                           cookie + "=" + options.token + "; HttpOnly; SameSite=Strict; Path=/");
            res.set_redirect("/", 303);
            return R::Handled;
        }
        if (!same_secret(given, options.token)) {
            refuse(res, 403, "token");
            return R::Handled;
        }
        if (req.method == "POST") {
            // A change needs the page's own origin and a header that a plain HTML form cannot
            // send, besides the cookie.
            if (!origin_allowed(req.get_header_value("Origin"), host) ||
                req.get_header_value("X-Kelv-Request") != "1") {
                refuse(res, 403, "origin");
                return R::Handled;
            }
            std::string type = media_type(req.get_header_value("Content-Type"));
            std::string wanted =
                req.path == "/api/upload" ? "application/octet-stream" : "application/json";
            if (type != wanted) {
                refuse(res, 415, "content_type");
                return R::Handled;
            }
        } else if (req.method != "GET" && req.method != "HEAD") {
            refuse(res, 405, "method");
            return R::Handled;
        }
        return R::Unhandled;
    }

    // The JSON object of a change, or a 400 already given.
    bool body_of(const httplib::Request& req, httplib::Response& res, json& body) {
        // The last argument turns exceptions off: broken JSON comes back as discarded. A valid
        // array or bare value is refused as well, since the handlers look up keys.
        body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            refuse(res, 400, "bad_request");
            return false;
        }
        return true;
    }

    // A key that is missing or holds no string reads as empty. That fails later as an unknown
    // reader, upload or choice; an empty "backup" means that an upload is to be restored.
    static std::string text(const json& body, const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : "";
    }

    // The reader a change names, or a refusal already given.
    bool reader_of(const json& body, httplib::Response& res, std::string& reader) {
        reader = text(body, "reader");
        if (reader.empty() || !known(reader)) {
            refuse(res, 404, "no_reader");
            return false;
        }
        return true;
    }

    void page(const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path == "/" ? "/index.html" : req.path;
        for (size_t i = 0; i < page_file_count; ++i) {
            if (path != page_files[i].path) continue;
            res.set_content(reinterpret_cast<const char*>(page_files[i].data), page_files[i].size,
                            page_files[i].type);
            return;
        }
        refuse(res, 404, "not_found");
    }

    void serve_file(const httplib::Request& req, httplib::Response& res) {
        std::string name = req.get_param_value("name");
        if (!plain_name(name)) return refuse(res, 403, "name");
        if (!listed(backend.library(), name)) return refuse(res, 404, "not_found");
        // Never through a link: a link out of the library would serve what it names.
        std::FILE* in = folder.open_regular(name);
        if (in == nullptr) return refuse(res, 403, "not_regular");
        std::string data;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            data.append(buffer, n);
        // fread returns 0 at the end and on an error alike; asked before fclose, ferror tells them
        // apart, so a half-read file is not served as whole.
        bool bad = std::ferror(in) != 0;
        std::fclose(in);
        if (bad) return refuse(res, 500, "file_read");
        bool log = name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
        res.set_header("Content-Disposition", "attachment");
        res.set_content(data, log ? "application/json" : "application/octet-stream");
    }

    void routes() {
        http.Get("/", [this](const httplib::Request& q, httplib::Response& r) { page(q, r); });
        for (size_t i = 0; i < page_file_count; ++i)
            http.Get(page_files[i].path,
                     [this](const httplib::Request& q, httplib::Response& r) { page(q, r); });

        http.Get("/api/session", [this](const httplib::Request& q, httplib::Response& r) {
            bool loopback = options.listen == "127.0.0.1" || options.listen == "localhost";
            reply(r, 200,
                  json{{"version", options.version},
                       {"library", options.library},
                       {"where", where()},
                       {"network", !loopback},
                       {"lang", language_for(q.get_header_value("Accept-Language"))}});
        });
        http.Get("/api/strings", [this](const httplib::Request& q, httplib::Response& r) {
            reply(r, 200, q.get_param_value("lang") == "de" ? strings_de : strings_en);
        });
        http.Get("/api/readers", [this](const httplib::Request&, httplib::Response& r) {
            Readers found = backend.readers();
            json list = json::array();
            std::lock_guard<std::mutex> lock(slots_mutex);
            known_readers.clear();
            for (const Reader& x : found.readers) {
                known_readers.push_back(x.id);
                Slot& s = slot(x.id);
                list.push_back(
                    {{"id", x.id}, {"label", x.label}, {"op", s.op}, {"progress", s.progress}});
            }
            json diagnosis = nullptr;
            if (found.readers.empty())
                diagnosis = {
                    {"cause", found.cause}, {"text", found.cause_text}, {"fix", found.fix_text}};
            reply(r, 200, json{{"readers", list}, {"diagnosis", diagnosis}});
        });
        http.Get("/api/status", [this](const httplib::Request& q, httplib::Response& r) {
            std::string reader = q.get_param_value("reader");
            if (reader.empty() || !known(reader)) return refuse(r, 404, "no_reader");
            Slot* s;
            {
                std::lock_guard<std::mutex> lock(slots_mutex);
                s = &slot(reader);
                if (!s->op.empty()) return refuse(r, 409, "busy");
            }
            // Tries and does not wait, or a server thread would be stuck for the whole exchange.
            // An operation claimed after the test above waits in its worker until this lock is
            // released.
            std::unique_lock<std::mutex> device(s->device, std::try_to_lock);
            if (!device.owns_lock()) return refuse(r, 409, "busy");
            reply(r, 200, status_json(backend.status(reader)));
        });
        http.Get("/api/library", [this](const httplib::Request&, httplib::Response& r) {
            reply(r, 200, library_json(backend.library(), options.library));
        });
        http.Get("/api/file",
                 [this](const httplib::Request& q, httplib::Response& r) { serve_file(q, r); });
        http.Get("/api/photo", [this](const httplib::Request& q, httplib::Response& r) {
            std::string save = q.get_param_value("save");
            if (!plain_name(save)) return refuse(r, 403, "name");
            // atoi gives 0 for text that is no number; the album's listing decides whether that
            // photo exists, before the backend is asked for it.
            int number = std::atoi(q.get_param_value("number").c_str());
            bool found = false;
            for (const Album& a : backend.library().albums)
                if (a.save == save)
                    for (const Photo& p : a.photos)
                        found = found || p.number == number;
            std::vector<uint8_t> png;
            if (!found || !backend.camera_photo(save, number, png))
                return refuse(r, 404, "not_found");
            r.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
        });
        http.Get("/api/events",
                 [this](const httplib::Request& q, httplib::Response& r) { stream(q, r); });

        http.Post("/api/upload", [this](const httplib::Request& q, httplib::Response& r,
                                        const httplib::ContentReader& c) { upload(q, r, c); });
        http.Post("/api/dump", [this](const httplib::Request& q, httplib::Response& r) {
            json b;
            std::string reader;
            if (!body_of(q, r, b) || !reader_of(b, r, reader)) return;
            run(r, reader, "dump", [this, reader](Feed& f) { return backend.dump_rom(reader, f); });
        });
        http.Post("/api/backup", [this](const httplib::Request& q, httplib::Response& r) {
            json b;
            std::string reader;
            if (!body_of(q, r, b) || !reader_of(b, r, reader)) return;
            run(r, reader, "backup",
                [this, reader](Feed& f) { return backend.back_up_save(reader, f); });
        });
        http.Post("/api/restore", [this](const httplib::Request& q, httplib::Response& r) {
            json b;
            std::string reader;
            if (!body_of(q, r, b) || !reader_of(b, r, reader)) return;
            std::string backup = text(b, "backup"), id = text(b, "upload");
            // A backup goes before an upload when both are named. Its id must be in the listing
            // before it is handed on.
            if (!backup.empty()) {
                bool found = false;
                for (const Game& g : backend.library().backups)
                    for (const Backup& x : g.backups)
                        found = found || x.id == backup;
                if (!found) return refuse(r, 404, "unknown_backup");
                return run(r, reader, "restore", [this, reader, backup](Feed& f) {
                    return backend.restore_backup(reader, backup, f);
                });
            }
            std::string path;
            if (!take_upload(id, "save", path)) return refuse(r, 404, "unknown_upload");
            run(
                r, reader, "restore",
                [this, reader, path](Feed& f) { return backend.restore_file(reader, path, f); },
                [this, id](const Outcome& o) { give_upload(id, o.kind == Outcome::Kind::done); });
            // run answers 202 only when the worker has started, which then gives the upload back
            // itself. On 409 or 503 it is done here, or the count would stay up and the file could
            // not be dropped.
            if (r.status != 202) give_upload(id, false);
        });
        // Unlike the operations, the check runs in the request's own thread and answers with its
        // result, so it has to win the device itself.
        http.Post("/api/check-rom", [this](const httplib::Request& q, httplib::Response& r) {
            json b;
            std::string reader, path, id;
            if (!body_of(q, r, b) || !reader_of(b, r, reader)) return;
            id = text(b, "upload");
            if (!take_upload(id, "rom", path)) return refuse(r, 404, "unknown_upload");
            Slot* s;
            {
                std::lock_guard<std::mutex> lock(slots_mutex);
                s = &slot(reader);
            }
            // The device is tried first and op read after. An operation claimed by then makes this
            // a 409, even if its worker has not reached the device yet; one claimed later waits
            // for the lock.
            std::unique_lock<std::mutex> device(s->device, std::try_to_lock);
            bool idle;
            {
                std::lock_guard<std::mutex> lock(slots_mutex);
                idle = s->op.empty();
            }
            if (!device.owns_lock() || !idle) {
                give_upload(id, false);
                return refuse(r, 409, "busy");
            }
            WriteChecks c = backend.check_rom(reader, path);
            device.unlock();
            give_upload(id, false);
            reply(r, 200,
                  json{{"read", c.read},
                       {"message", c.message},
                       {"refusals", c.refusals},
                       {"warnings", c.warnings}});
        });
        http.Post("/api/flash", [this](const httplib::Request& q, httplib::Response& r) {
            json b;
            std::string reader, path;
            if (!body_of(q, r, b) || !reader_of(b, r, reader)) return;
            std::string id = text(b, "upload");
            auto anyway_it = b.find("anyway");
            // Only the JSON value true counts; "true" in quotes, 1 or a missing key leave the
            // warnings in force.
            bool anyway = anyway_it != b.end() && anyway_it->is_boolean() && anyway_it->get<bool>();
            if (!take_upload(id, "rom", path)) return refuse(r, 404, "unknown_upload");
            run(
                r, reader, "flash",
                [this, reader, path, anyway](Feed& f) {
                    // The checks again, on the cartridge in the slot now: "write
                    // anyway" passes warnings, never a refusal.
                    WriteChecks c = backend.check_rom(reader, path);
                    Outcome o;
                    o.kind = Outcome::Kind::refused;
                    if (!c.read) {
                        o.kind = Outcome::Kind::failed;
                        o.message = c.message;
                        return o;
                    }
                    if (!c.refusals.empty()) {
                        o.lines = c.refusals;
                        return o;
                    }
                    // Ends as refused, which keeps the upload, so the page can name the same one
                    // again with `anyway` set.
                    if (!c.warnings.empty() && !anyway) {
                        o.lines = c.warnings;
                        return o;
                    }
                    return backend.flash_rom(reader, path, !anyway, f);
                },
                [this, id](const Outcome& o) { give_upload(id, o.kind == Outcome::Kind::done); });
            if (r.status != 202) give_upload(id, false);
        });
        http.Post("/api/erase", [this](const httplib::Request& q, httplib::Response& r) {
            json b;
            std::string reader;
            if (!body_of(q, r, b) || !reader_of(b, r, reader)) return;
            std::string what = text(b, "what");
            if (what == "rom")
                run(r, reader, "erase-rom",
                    [this, reader](Feed& f) { return backend.erase_rom(reader, f); });
            else if (what == "ram")
                run(r, reader, "erase-ram",
                    [this, reader](Feed& f) { return backend.erase_ram(reader, f); });
            else
                refuse(r, 400, "bad_request");
        });
        http.Post("/api/cancel", [this](const httplib::Request& q, httplib::Response& r) {
            json b;
            if (!body_of(q, r, b)) return;
            std::string reader = text(b, "reader");
            std::lock_guard<std::mutex> lock(slots_mutex);
            // Looked up with find, so an unknown reader gets no slot. The lock keeps op from being
            // cleared between the test and the cancel, so the call cannot hit a later operation.
            auto it = slots.find(reader);
            if (it == slots.end() || it->second->op.empty()) return refuse(r, 409, "idle");
            backend.cancel(reader);
            reply(r, 202, json{{"op", it->second->op}});
        });
    }

    std::string where() const {
        std::string host = options.listen.find(':') != std::string::npos
                               ? "[" + options.listen + "]"
                               : options.listen;
        return "http://" + host + ":" + std::to_string(bound_port) + "/";
    }
};

Server::Server(Backend& backend, Options options) : impl(new Impl(backend, std::move(options))) {}

Server::~Server() { stop(); }

bool Server::start(std::string& error) {
    Impl& s = *impl;
    if (s.options.token.empty()) s.options.token = make_token();
    if (s.options.token.empty()) {
        error = "The system gave no random numbers for the page's secret.";
        return false;
    }
    if (s.folder.open(s.options.library, true) != 0) {
        error = "The library folder cannot be opened.";
        return false;
    }
    // Before any thread of the server looks a text up.
    s.strings_en = page_strings("en");
    s.strings_de = page_strings("de");
    s.routes();
    // Streams wait inside these threads, so the pool must be larger than the number of open pages,
    // or no thread is left for requests.
    s.http.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
    // 16 MiB, twice the largest upload: a body somewhat over the limit still reaches upload, which
    // answers with the page's own "too_large" key.
    s.http.set_payload_max_length(2 * rom_limit);
    s.http.set_default_headers(
        {{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"},
         {"Cache-Control", "no-store"}});
    s.http.set_pre_routing_handler(
        [&s](const httplib::Request& q, httplib::Response& r) { return s.guard(q, r); });
    // Port 0 lets the system choose; the number it chose is then what the Host check, the cookie's
    // name and the link use.
    if (s.options.port == 0)
        s.bound_port = s.http.bind_to_any_port(s.options.listen);
    else if (s.http.bind_to_port(s.options.listen, s.options.port))
        s.bound_port = s.options.port;
    if (s.bound_port <= 0) {
        error = "The server cannot listen there.";
        return false;
    }
    // The port in the cookie's name: two servers on one machine keep theirs apart.
    s.cookie = "kelv" + std::to_string(s.bound_port);
    // Bound first and served after: a port already taken is reported by start, and no request is
    // handled before the port and the cookie's name are set.
    s.listener = std::thread([&s] { s.http.listen_after_bind(); });
    return true;
}

int Server::port() const { return impl->bound_port; }

std::string Server::where() const { return impl->where(); }

std::string Server::url() const { return impl->where() + "?token=" + impl->options.token; }

void Server::stop() {
    Impl& s = *impl;
    std::vector<std::thread*> workers;
    {
        std::lock_guard<std::mutex> lock(s.slots_mutex);
        if (s.stopped) return;
        s.stopped = true;
        s.closing = true;
        for (auto& slot : s.slots) {
            if (!slot.second->op.empty()) s.backend.cancel(slot.first);
            workers.push_back(&slot.second->worker);
        }
    }
    // Joined without slots_mutex, which a worker needs to store progress and to clear op; with it
    // held both sides would wait for ever.
    for (std::thread* w : workers)
        if (w->joinable()) w->join();
    {
        std::lock_guard<std::mutex> lock(s.events_mutex);
        // Comes after the workers, so that their last events still go into the queue. A waiting
        // stream holds a server thread for up to 15 seconds; waking it lets the listener finish
        // soon.
        s.ending = true;
        s.events_changed.notify_all();
    }
    s.http.stop();
    if (s.listener.joinable()) s.listener.join();
    // No worker or handler is left to use them, so the uploads go whatever their count says.
    std::lock_guard<std::mutex> lock(s.slots_mutex);
    for (auto& u : s.uploads)
        s.folder.remove(u.second.file);
    s.uploads.clear();
}

} // namespace gui
