// The page's server over the scripted backend, through plain HTTP requests:
// what it refuses, and the operations it runs.
#include "gui/Server.h"
#include "gui/fake_backend.h"
#include "support/files.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>
#include <libintl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <thread>

using nlohmann::json;

namespace {

// Starts a gui::Server over the scripted backend for each test, with a scratch folder as its
// library, and talks to it over HTTP with a fixed token. The refusal table runs as one test per
// row and checks the answer as well as that no operation started and the library stayed as it was.
// The other tests mostly start operations with a POST, which answers 202 before the work is over,
// and then read the event stream or poll the reader list for the end. What they compare afterwards
// is the last event, the files in the library and the backend's count of operations.
const char* const token = "00112233445566778899aabbccddeeff";

// Members are built in the order they are declared and destroyed in reverse: the library folder
// exists before the backend takes its path, and the server goes before the backend it calls. Keep
// that order when adding members.
class GuiServer : public ::testing::Test {
protected:
    harness::ScratchDir library{"kelv-gui-library"};
    harness::ScratchDir outside{"kelv-gui-outside"};
    fake::Backend backend{"one", library.path};
    std::unique_ptr<gui::Server> server;
    int port = 0;

    void SetUp() override {
        bindtextdomain("kelv", KELV_LOCALE_DIR);
        textdomain("kelv");
        // At 15 ms a step, a pass of 16 steps takes about 240 ms: short for the suite, long enough
        // to watch or cancel.
        backend.set_step_ms(15);
        gui::Options o;
        o.library = library.path;
        o.token = token;
        server.reset(new gui::Server(backend, o));
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no test runs against a server
        // that did not start.
        ASSERT_TRUE(server->start(error)) << error;
        port = server->port();
    }
    // StopRemovesUploads stops the server itself, so there this is a second stop.
    void TearDown() override { server->stop(); }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // The port is part of the cookie's name because browsers do not keep cookies apart by port;
    // two servers on one host would otherwise overwrite each other's.
    std::string cookie() const { return "kelv" + std::to_string(port) + "=" + token; }
    // Everything an accepted POST needs. Headers is a multimap, so a header must be erased before
    // another value is put in its place.
    httplib::Headers good() const {
        return {{"Cookie", cookie()}, {"Origin", "http://" + host()}, {"X-Kelv-Request", "1"}};
    }
    // Each call gets a client and connection of its own. The read timeout keeps a silent server
    // from hanging the test for more than 10 s at a time.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Result get(const std::string& path) { return client().Get(path.c_str(), good()); }
    httplib::Result post(const std::string& path, const json& body) {
        return client().Post(path.c_str(), good(), body.dump(), "application/json");
    }
    // Waits until the reader has no operation running.
    void idle(const std::string& reader = "A1") {
        // 500 polls with 10 ms between them give an operation at least 5 s to end.
        for (int i = 0; i < 500; ++i) {
            json list = json::parse(get("/api/readers")->body)["readers"];
            for (const auto& x : list)
                if (x["id"] == reader && x["op"] == "") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // FAIL only returns from this helper; the calling test goes on after it.
        FAIL() << "the operation did not end: " << get("/api/readers")->body;
    }
    // The events of the stream from its start until `last` matches one.
    std::vector<json> events_until(const std::function<bool(const json&)>& last) {
        std::vector<json> seen;
        std::string buffer;
        httplib::Headers h = good();
        // The tests POST first and connect afterwards, so the stream has to replay what it sent
        // before, `started` included.
        h.emplace("Last-Event-ID", "0");
        client().Get("/api/events", h, [&](const char* data, size_t n) {
            // Chunks need not end where events do. An incomplete event stays in the buffer until a
            // later chunk brings its blank line, and one chunk may complete several.
            buffer.append(data, n);
            size_t end;
            while ((end = buffer.find("\n\n")) != std::string::npos) {
                std::string block = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                size_t at = block.find("data: ");
                // A block without data carries no event for the tests.
                if (at == std::string::npos) continue;
                // Skips the 6 characters of `data: ` and parses the rest of the block, so the JSON
                // has to be its last field.
                seen.push_back(json::parse(block.substr(at + 6)));
                // Returning false makes httplib drop the connection; the stream would otherwise
                // stay open after the event wanted. The failed result this gives Get is ignored.
                if (last(seen.back())) return false;
            }
            return true;
        });
        // Also reached when the stream broke off or timed out, so the last entry need not be a
        // match and the list may be empty.
        return seen;
    }
    std::string upload(const std::string& kind, const std::string& data) {
        auto r = client().Post(("/api/upload?kind=" + kind).c_str(), good(), data,
                               "application/octet-stream");
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(r->status, 200) << r->body;
        return json::parse(r->body).value("upload", "");
    }
};

// A request the server must refuse. In its texts @PORT@ stands for the
// server's port, @OTHER@ for another one and @OUTSIDE@ for a folder out of
// the library holding secret.gb.
struct Refusal {
    const char* name;
    const char* method;
    std::string path;
    // Changes to the good headers: a value of "" removes the header.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Empty sends no Content-Type at all.
    const char* type;
    int status;
    size_t body_size = 0; // a body of this many bytes instead
};

// gtest finds this by the argument's type and prints the row's name in place of its raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Must stay above the table: globals of one source file are initialised from top to bottom, and
// the rows copy this string.
const std::string erase_rom = R"({"reader": "A1", "what": "rom"})";

// Most rows spoil one thing in a request that is otherwise good, so the status shows which check
// refused it. The two form rows pin the order of the checks: without the page's header the answer
// is 403, and only with it does the body's type give 415. The size rows lie one byte over the
// limit, such as 8388609 bytes for a ROM.
const Refusal refusals[] = {
    {"no token", "GET", "/api/library", {{"Cookie", ""}}, "", "", 403},
    {"no token for the page", "GET", "/", {{"Cookie", ""}}, "", "", 403},
    {"no token for the events", "GET", "/api/events", {{"Cookie", ""}}, "", "", 403},
    {"wrong token", "GET", "/api/library", {{"Cookie", "kelv@PORT@=00"}}, "", "", 403},
    {"another server's cookie",
     "GET",
     "/api/library",
     {{"Cookie", "kelv@OTHER@=00112233445566778899aabbccddeeff"}},
     "",
     "",
     403},
    {"wrong token in the URL",
     "GET",
     "/?token=ffffffffffffffffffffffffffffffff",
     {{"Cookie", ""}},
     "",
     "",
     403},
    {"wrong Host", "GET", "/api/library", {{"Host", "evil.example:@PORT@"}}, "", "", 403},
    {"another port in Host", "GET", "/api/library", {{"Host", "127.0.0.1:@OTHER@"}}, "", "", 403},
    {"erase from another Origin",
     "POST",
     "/api/erase",
     {{"Origin", "http://evil.example"}},
     erase_rom,
     "application/json",
     403},
    {"erase without Origin",
     "POST",
     "/api/erase",
     {{"Origin", ""}},
     erase_rom,
     "application/json",
     403},
    {"erase without the page's header",
     "POST",
     "/api/erase",
     {{"X-Kelv-Request", ""}},
     erase_rom,
     "application/json",
     403},
    {"erase as a form",
     "POST",
     "/api/erase",
     {{"X-Kelv-Request", ""}},
     "reader=A1&what=rom",
     "application/x-www-form-urlencoded",
     403},
    {"form body with the header",
     "POST",
     "/api/erase",
     {},
     "reader=A1&what=rom",
     "application/x-www-form-urlencoded",
     415},
    {"JSON as text plain", "POST", "/api/erase", {}, erase_rom, "text/plain", 415},
    {"JSON that is none", "POST", "/api/erase", {}, "{reader:", "application/json", 400},
    {"erase with PUT", "PUT", "/api/erase", {}, erase_rom, "application/json", 405},
    {"preflight", "OPTIONS", "/api/erase", {}, "", "", 405},
    {"file by dotdot out", "GET", "/api/file?name=..%2F@OUTSIDE@%2Fsecret.gb", {}, "", "", 403},
    {"file by dotdot", "GET", "/api/file?name=..", {}, "", "", 403},
    {"file by an absolute path", "GET", "/api/file?name=%2F@OUTSIDE@%2Fsecret.gb", {}, "", "", 403},
    {"file not listed", "GET", "/api/file?name=nothere.gb", {}, "", "", 404},
    {"link out of the library", "GET", "/api/file?name=link.gb", {}, "", "", 403},
    {"photo by dotdot", "GET", "/api/photo?save=..%2Fx.sav&number=1", {}, "", "", 403},
    {"ROM upload over 8 MB",
     "POST",
     "/api/upload?kind=rom",
     {},
     "",
     "application/octet-stream",
     413,
     (8 << 20) + 1},
    {"save upload over 128 KB",
     "POST",
     "/api/upload?kind=save",
     {},
     "",
     "application/octet-stream",
     413,
     (128 << 10) + 1},
    {"upload as JSON", "POST", "/api/upload?kind=rom", {}, "{}", "application/json", 415},
    {"upload of no kind",
     "POST",
     "/api/upload?kind=exe",
     {},
     "MZ",
     "application/octet-stream",
     400},
    {"erase on no reader",
     "POST",
     "/api/erase",
     {},
     R"({"reader": "../A1", "what": "rom"})",
     "application/json",
     404},
};

class GuiRefusal : public GuiServer, public ::testing::WithParamInterface<Refusal> {};

// Replaces the marks when the test runs, since the port and the scratch folder are not known when
// the table is built.
std::string filled(std::string text, int port, const std::string& outside) {
    // The folder loses its leading slash because the rows write their own as %2F: `/tmp/x` becomes
    // `tmp/x`, and `%2F@OUTSIDE@` then names the absolute path again.
    const std::pair<std::string, std::string> marks[] = {{"@PORT@", std::to_string(port)},
                                                         {"@OTHER@", std::to_string(port + 1)},
                                                         {"@OUTSIDE@", outside.substr(1)}};
    // Searches from the start after each replacement until the mark is gone, so a value must never
    // contain its own mark.
    for (const auto& m : marks)
        for (size_t at; (at = text.find(m.first)) != std::string::npos;)
            text.replace(at, m.first.size(), m.second);
    return text;
}

TEST_P(GuiRefusal, RefusedAndNothingChanged) {
    const Refusal& c = GetParam();
    // The content is the word looked for in the answer's body below, so a leak of the file shows
    // whatever the status is.
    harness::write_file(outside / "secret.gb", "secret");
    harness::write_file(library / "Kept (World).gb", "earlier dump");
    // `link.gb` is a plain name inside the library; only following the link shows that it leads
    // outside.
    ASSERT_EQ(symlink((outside / "secret.gb").c_str(), (library / "link.gb").c_str()), 0);
    // Taken after the files and the link are in place, so that they do not count as changes.
    std::vector<std::string> before = harness::names_in(library.path);

    httplib::Request req;
    req.method = c.method;
    req.path = filled(c.path, port, outside.path);
    req.headers = good();
    for (const auto& change : c.headers) {
        // Without the erase, emplace would send the good value along with the bad one. An empty
        // value stops here, leaving the header out.
        req.headers.erase(change.first);
        if (!change.second.empty())
            req.headers.emplace(change.first, filled(change.second, port, outside.path));
    }
    req.body = c.body_size > 0 ? std::string(c.body_size, 'x') : c.body;
    if (*c.type) req.set_header("Content-Type", c.type);
    auto cli = client();
    // send takes the method as text, so PUT and OPTIONS rows go the same way as GET and POST.
    auto r = cli.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // Refusals must carry the same protective headers as the page itself.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(r->body.find("secret"), std::string::npos);
    EXPECT_EQ(backend.operations(), 0);
    EXPECT_EQ(harness::names_in(library.path), before);
    EXPECT_EQ(harness::read_file(library / "Kept (World).gb"), "earlier dump");
    // A reader with an operation running answers 409 here, so 200 shows that the refused request
    // did not leave it occupied.
    EXPECT_EQ(get("/api/status?reader=A1")->status, 200) << "the cartridge is not free";
}

INSTANTIATE_TEST_SUITE_P(GuiServer, GuiRefusal, ::testing::ValuesIn(refusals), rows::ByName());

TEST_F(GuiServer, TokenFromTheUrlOnceThenTheCookie) {
    httplib::Client c = client();
    // httplib does not follow redirects unless told to, so the 303 itself can be checked.
    auto r = c.Get((std::string("/?token=") + token).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/");
    std::string set = r->get_header_value("Set-Cookie");
    EXPECT_EQ(set, cookie() + "; HttpOnly; SameSite=Strict; Path=/");
    // httplib keeps no cookies, so the one just set is sent by hand. It is enough for the page,
    // without Origin or the page's header.
    auto page = c.Get("/", httplib::Headers{{"Cookie", cookie()}});
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
    // No script of the page's own is inline, so the policy forbids every inline one.
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'");
}

TEST_F(GuiServer, SecondOperationOnAReaderIsBusy) {
    // A pass now takes 16 × 40 = 640 ms, which keeps the dump running while the requests below are
    // made.
    backend.set_step_ms(40);
    auto first = post("/api/dump", {{"reader", "A1"}});
    ASSERT_EQ(first->status, 202) << first->body;
    const char* const paths[] = {"/api/dump", "/api/backup", "/api/erase"};
    for (const char* path : paths) {
        // One body serves all three paths; `what` is there for the erase.
        auto again = post(path, {{"reader", "A1"}, {"what", "ram"}});
        EXPECT_EQ(again->status, 409) << path;
        EXPECT_EQ(json::parse(again->body)["error"], "busy") << path;
    }
    // Nor is the cartridge asked for during the transfer.
    EXPECT_EQ(get("/api/status?reader=A1")->status, 409);
    idle();
    EXPECT_EQ(backend.operations(), 1);
    EXPECT_EQ(get("/api/status?reader=A1")->status, 200);
}

TEST_F(GuiServer, DumpReportsMovingProgressThenItsFile) {
    ASSERT_EQ(post("/api/dump", {{"reader", "A1"}})->status, 202);
    auto events = events_until([](const json& e) { return e["type"] == "finished"; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["type"], "started");
    uint64_t done = 0;
    int moves = 0;
    std::string pass;
    for (const json& e : events) {
        if (e["type"] != "progress") continue;
        // Each pass counts from zero again, so the figures may only be compared within one pass.
        if (e["pass"] != pass) {
            pass = e["pass"];
            done = 0;
        }
        EXPECT_GE(e["done"].get<uint64_t>(), done);
        // Equal figures in a row are allowed but do not count as movement.
        if (e["done"].get<uint64_t>() > done) ++moves;
        done = e["done"];
        // The percentage is rounded down: 12288 of 65536 bytes is 18.75 and must be given as 18.
        EXPECT_EQ(e["percent"].get<int>(), int(done * 100 / e["total"].get<uint64_t>()));
    }
    // Well below the 16 steps of a pass, because the server may hold figures back between two
    // sends.
    EXPECT_GE(moves, 4);
    const json& end = events.back();
    EXPECT_EQ(end["outcome"], "done");
    EXPECT_EQ(end["file"], "Kelv Demo (World).gb");
    auto lib = json::parse(get("/api/library")->body);
    ASSERT_EQ(lib["dumps"].size(), 1u);
    EXPECT_EQ(lib["dumps"][0]["log"], "Kelv Demo (World).gb.log.json");
    auto file = get("/api/file?name=Kelv%20Demo%20(World).gb");
    EXPECT_EQ(file->status, 200);
    // 64 KB of 0x5a are the default size and fill of the scripted cartridge.
    EXPECT_EQ(file->body, std::string(64 << 10, '\x5a'));
}

// A figure held back by the interval still reaches the page when the
// transfer stalls right after it, not only with the next one.
TEST_F(GuiServer, ProgressHeldBackIsSentWhenTheTransferStalls) {
    ASSERT_TRUE(backend.command("stall A1"));
    ASSERT_EQ(post("/api/dump", {{"reader", "A1"}})->status, 202);
    auto events = events_until([](const json& e) { return e["type"] == "finished"; });
    std::vector<uint64_t> read;
    for (const json& e : events)
        if (e["type"] == "progress" && e["pass"] == "read") read.push_back(e["done"]);
    // The third step of sixteen comes 45 ms into the pass, then 1.5 s of nothing.
    uint64_t stalled_at = (64 << 10) * 3 / 16;
    // 65536 × 3 / 16 = 12288. The fourth step would report 16384, so this figure is in the list
    // only if it was sent for itself.
    EXPECT_NE(std::find(read.begin(), read.end(), stalled_at), read.end())
        << "read figures: " << json(read).dump();
}

TEST_F(GuiServer, CancelAtManyMomentsKeepsTheEarlierDump) {
    harness::write_file(library / "Kelv Demo (World).gb", "earlier dump");
    // With 15 ms steps these delays fall before the first step, within the first pass and, at 300
    // ms, past the length of one pass.
    for (int delay_ms : {0, 5, 20, 60, 150, 300}) {
        ASSERT_EQ(post("/api/dump", {{"reader", "A1"}})->status, 202);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        auto c = post("/api/cancel", {{"reader", "A1"}});
        idle();
        auto events = events_until([](const json& e) { return e["type"] == "finished"; });
        const json& end = events.back();
        // A cancel can come too late for the operation; its outcome is then left open, and only
        // the earlier dump is checked.
        if (c->status == 202) {
            EXPECT_EQ(end["outcome"], "canceled") << delay_ms;
            EXPECT_EQ(end["kept"], "Kelv Demo (World).gb") << delay_ms;
        }
        // Holds for a dump that ran to its end as well, which must not overwrite the earlier file
        // either.
        EXPECT_EQ(harness::read_file(library / "Kelv Demo (World).gb"), "earlier dump") << delay_ms;
        for (const std::string& name : harness::names_in(library.path))
            if (name != "Kelv Demo (World).gb" && end["outcome"] == "canceled")
                ADD_FAILURE() << "left " << name << " after a cancel at " << delay_ms << " ms";
        // The next stream starts after this one's events.
        for (const std::string& name : harness::names_in(library.path))
            if (name != "Kelv Demo (World).gb") unlink((library / name).c_str());
    }
    // With nothing running there is nothing to cancel, which is a conflict and not a success.
    EXPECT_EQ(post("/api/cancel", {{"reader", "A1"}})->status, 409);
}

TEST_F(GuiServer, WarningsNeedWriteAnywayRefusalsStay) {
    std::string rom = upload("rom", std::string(32 << 10, '\1'));
    auto checks = json::parse(post("/api/check-rom", {{"reader", "A1"}, {"upload", rom}})->body);
    EXPECT_TRUE(checks["refusals"].empty());
    ASSERT_EQ(checks["warnings"].size(), 1u);

    // The POST is accepted even though the ROM has a warning; the refusal arrives later, as the
    // outcome of the finished event.
    ASSERT_EQ(post("/api/flash", {{"reader", "A1"}, {"upload", rom}, {"anyway", false}})->status,
              202);
    auto events = events_until([](const json& e) { return e["type"] == "finished"; });
    EXPECT_EQ(events.back()["outcome"], "refused");
    idle();
    EXPECT_EQ(backend.operations(), 0);

    // 2 MB is twice the 1 MB flash of the scripted cartridge, and `anyway` must not get past that.
    std::string big = upload("rom", std::string(2 << 20, '\2'));
    ASSERT_EQ(post("/api/flash", {{"reader", "A1"}, {"upload", big}, {"anyway", true}})->status,
              202);
    idle();
    EXPECT_EQ(backend.operations(), 0) << "a refusal was written anyway";

    // Uses the same upload again, so the refused attempt above must not have deleted it.
    ASSERT_EQ(post("/api/flash", {{"reader", "A1"}, {"upload", rom}, {"anyway", true}})->status,
              202);
    idle();
    EXPECT_EQ(backend.operations(), 1);
    // The upload written is gone from the library; the refused one waits for another try.
    int left = 0;
    // rfind with position 0 can match only at the start, so this adds 1 for each name with the
    // upload prefix.
    for (const std::string& name : harness::names_in(library.path))
        left += name.rfind(".kelv-upload-", 0) == 0;
    EXPECT_EQ(left, 1);
}

TEST_F(GuiServer, StopRemovesUploads) {
    upload("save", std::string(8 << 10, '\0'));
    server->stop();
    // The library started empty and only the upload was put there, so any name left is a leftover
    // of it.
    EXPECT_TRUE(harness::names_in(library.path).empty());
}

TEST_F(GuiServer, PageTextsInGermanFromTheCatalogue) {
    // The keys are the English texts themselves, and `{title}` has to survive translation because
    // it is filled in later.
    auto de = json::parse(get("/api/strings?lang=de")->body);
    EXPECT_EQ(de["Dump ROM"], "ROM auslesen");
    EXPECT_EQ(de["Erase the ROM of “{title}”? Everything on its flash is lost."],
              "Das ROM von „{title}“ löschen? Alles in seinem Flash geht verloren.");
    auto en = json::parse(get("/api/strings?lang=en")->body);
    EXPECT_EQ(en["Dump ROM"], "Dump ROM");
    httplib::Headers h = good();
    // The session takes its language from the browser's header, while the strings above follow the
    // `lang` in the URL.
    h.emplace("Accept-Language", "de-DE,de;q=0.9,en;q=0.5");
    EXPECT_EQ(json::parse(client().Get("/api/session", h)->body)["lang"], "de");
}

} // namespace
