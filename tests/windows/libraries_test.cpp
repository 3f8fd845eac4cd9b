// The libraries kelv needs, as the Windows build gets them from Debian, each
// asked for an answer published elsewhere: a library that was built wrongly
// (or not for Windows) fails here, before kelv.exe depends on it.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <pugixml.hpp>
#include <sqlite3.h>
#include <zlib.h>

#include <clocale>
#include <cstdlib>
#include <string>

// Last: for Windows, libintl.h makes the printf family macros for its own
// (they take translators' %1$s), which breaks std::snprintf in every header
// after it.
#include <libintl.h>

namespace {

const std::string kCheck = "123456789";

std::string hex_digest(int algorithm, const std::string& text) {
    unsigned char digest[64];
    gcry_md_hash_buffer(algorithm, digest, text.data(), text.size());
    // Not snprintf: libintl.h makes it a macro for its own, which std:: lacks.
    const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < gcry_md_get_algo_dlen(algorithm); i++) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0xF];
    }
    return out;
}

TEST(Libraries, ZlibCrc32) {
    uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(kCheck.data()), static_cast<uInt>(kCheck.size()));
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(Libraries, LibgcryptHashes) {
    ASSERT_NE(gcry_check_version(GCRYPT_VERSION), nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    EXPECT_EQ(hex_digest(GCRY_MD_MD5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex_digest(GCRY_MD_SHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex_digest(GCRY_MD_SHA256, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Libraries, LibpngMatchesItsHeader) {
    EXPECT_EQ(png_access_version_number(), static_cast<png_uint_32>(PNG_LIBPNG_VER));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    ASSERT_NE(png, nullptr);
    png_destroy_write_struct(&png, nullptr);
}

TEST(Libraries, PugixmlReadsADat) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<datafile><game name=\"Pok\xC3\xA9mon\"><rom crc=\"cbf43926\"/>"
                                "</game></datafile>"));
    pugi::xml_node game = doc.child("datafile").child("game");
    EXPECT_STREQ(game.attribute("name").value(), "Pok\xC3\xA9mon");
    EXPECT_STREQ(game.child("rom").attribute("crc").value(), "cbf43926");
}

TEST(Libraries, SqliteKeepsRows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sum(x) FROM t", -1, &query, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(query, 0), 6);
    sqlite3_finalize(query);
    EXPECT_EQ(sqlite3_threadsafe(), 1);
    sqlite3_close(db);
}

TEST(Libraries, NlohmannJson) {
    auto doc = nlohmann::json::parse(R"({"readers": 2})");
    EXPECT_EQ(doc["readers"], 2);
}

// kelv's own German catalogue, from the locale folder beside the program.
TEST(Libraries, LibintlFindsTheGermanCatalogue) {
    _putenv("LC_ALL=de_DE.UTF-8");
    _putenv("LANGUAGE=de");
    setlocale(LC_ALL, "");
    ASSERT_NE(bindtextdomain("kelv", "locale"), nullptr);
    bind_textdomain_codeset("kelv", "UTF-8");
    EXPECT_STREQ(dgettext("kelv", "Success."), "Erfolgreich.");
}

} // namespace
