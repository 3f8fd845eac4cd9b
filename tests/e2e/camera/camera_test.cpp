// --camera-photos as whole runs: a camera save built from known pictures turned
// into PNG files, read back and compared pixel for pixel; and a save read from
// an emulated camera cartridge first.
#include "Device.h"
#include "support/camera_fixture.h"
#include "support/harness.h"
#include "support/json_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using fixture::pixels_t;

// Runs the program once with the given arguments, with the files (name, content) placed in the
// run's own directory. Tests that need another program, a scenario or no transcript fill in a
// harness::Case themselves.
harness::Run kelv(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> files,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    harness::Case c;
    c.args = std::move(args);
    c.files = std::move(files);
    c.env = std::move(env);
    return harness::run(c);
}

// The unaltered save that the tests share. Tests that need a different one build it from a copy.
const std::string kSave = harness::bytes(fixture::camera_save());

// Takes the save by value, so kSave stays as it is. The check bytes are not brought up to date
// with the new entry.
std::string with_state(std::string save, size_t at, uint8_t entry) {
    save[at] = static_cast<char>(entry);
    return save;
}

struct Expected {
    const char* file;
    pixels_t picture;
};

// The pictures the export makes from kSave, in the order the program reports them. The test of the
// unwritable directory builds its expected messages from this order, and other tests take their
// file counts from its size, so a new picture in the fixture needs a row here and a line in
// kListing.
const std::vector<Expected>& fixture_files() {
    static const std::vector<Expected> files = {
        {"cam-photo-01.png", fixture::bands()},
        {"cam-photo-02.png", fixture::stripes()},
        {"cam-photo-03.png", fixture::checkerboard()},
        {"cam-deleted-slot-07.png", fixture::diagonal()},
        {"cam-face.png", fixture::face()},
    };
    return files;
}

// Photos are listed by their number in the album, not by slot, which is why slots 05, 09 and 02
// come in that order. The deleted photo and the game face follow.
const std::string kListing = "Photo 01 (slot 05): cam-photo-01.png\n"
                             "Photo 02 (slot 09): cam-photo-02.png\n"
                             "Photo 03 (slot 02): cam-photo-03.png\n"
                             "Deleted photo (slot 07): cam-deleted-slot-07.png\n"
                             "Game face: cam-face.png\n";
// The three counts add up to the 30 slots of the album: 3 + 1 + 26. The game face is not in a slot
// and is not counted.
const std::string kSummary = "Photos: 3, deleted photos recovered: 1, empty slots: 26.\n";

// Compares the written files with the fixture's pictures, each enlarged by scale. With an empty
// dir the files are taken from the run's own directory, otherwise from dir. It expects the full
// set, so a test in which a picture is skipped or fails has to check its files one by one.
void expect_pictures(const harness::Run& r, int scale, const std::string& dir = "") {
    for (const Expected& e : fixture_files()) {
        SCOPED_TRACE(e.file);
        std::string bytes = dir.empty() ? r.file(e.file) : harness::read_file(dir + "/" + e.file);
        fixture::png_t png = fixture::read_png(bytes);
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.colour_type, 0); // greyscale
        // compare gives an empty string when the pictures match; otherwise the failure message
        // shows its text.
        EXPECT_EQ(fixture::compare(png, fixture::scaled(e.picture, scale)), "");
    }
}

TEST(CameraPhotos, AlbumInOrderDeletedRecoveredFaceAndNoDevice) {
    harness::Run r = kelv({"--camera-photos", "cam.sav"}, {{"cam.sav", kSave}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, harness::banner() + kListing + kSummary);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.wire.empty()) << "the device was touched";
    expect_pictures(r, 1);
    // Nothing for the 26 slots with the factory pattern.
    EXPECT_EQ(r.files().size(), fixture_files().size() + 1);
    EXPECT_EQ(r.file("cam.sav"), kSave);
}

// Checks in both directions: a grey outside the four levels fails, and so does a level that never
// appears. Photo 1 therefore has to contain all four shades.
TEST(CameraPhotos, FourGreyLevelsOnly) {
    harness::Run r = kelv({"--camera-photos", "cam.sav"}, {{"cam.sav", kSave}});
    fixture::png_t png = fixture::read_png(r.file("cam-photo-01.png"));
    ASSERT_TRUE(png.ok);
    std::vector<int> seen(256, 0);
    for (uint8_t g : png.greys)
        seen[g]++;
    for (int g = 0; g < 256; g++) {
        // The four shades are spread evenly over 0 to 255, in steps of 255 / 3 = 85.
        bool level = g == 0 || g == 85 || g == 170 || g == 255;
        EXPECT_EQ(seen[g] > 0, level) << "grey " << g;
    }
}

class CameraScale : public ::testing::TestWithParam<int> {};

// At scale 8 a photo of 128 by 112 pixels becomes 1024 by 896. The listing and the summary stay
// the same at each scale, and scale 1 must give the same pictures as leaving the option out.
TEST_P(CameraScale, EveryPixelBecomesASquare) {
    int scale = GetParam();
    harness::Run r = kelv({"--camera-photos", "--scale", std::to_string(scale), "cam.sav"},
                          {{"cam.sav", kSave}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, harness::banner() + kListing + kSummary);
    expect_pictures(r, scale);
}

INSTANTIATE_TEST_SUITE_P(Factors, CameraScale, ::testing::Values(1, 2, 8));

// One command line that must be refused, with the message expected after the banner.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::string save; // written as cam.sav unless empty
    std::string message;
};

// Makes googletest print the row's name; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class CameraRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(CameraRefused, SaysWhyWritesNothingExitOne) {
    const Refusal& c = GetParam();
    std::vector<std::pair<std::string, std::string>> files;
    // A row without a save starts in an empty directory, so the file count below is compared with
    // 0 there and with 1 elsewhere.
    if (!c.save.empty()) files.push_back({"cam.sav", c.save});
    harness::Run r = kelv(c.args, files);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, harness::banner() + c.message);
    EXPECT_EQ(r.files().size(), files.size()) << "a file was written";
    EXPECT_TRUE(r.wire.empty());
}

const std::vector<std::string> kExport = {"--camera-photos", "cam.sav"};

std::vector<std::string> scaled_by(const std::string& factor) {
    return {"--camera-photos", "--scale", factor, "cam.sav"};
}

const std::string kBadScale = ">Bad --scale (a whole number from 1 to 8): ";

// The two size rows lie on either side of the right size: 32 * 1024 = 32768 bytes is too small,
// and one byte added to kSave gives 131073. The scale rows take the nearest values outside the
// range, 0 and 9, and texts that are no plain number. "2x" must not pass as 2.
INSTANTIATE_TEST_SUITE_P(
    Saves, CameraRefused,
    ::testing::Values(
        Refusal{"SaveOf32KB", kExport, std::string(32 * 1024, '\xAA'),
                ">Not a Game Boy Camera save: cam.sav holds 32768 bytes, a camera save 131072 "
                "(128 KB).\n"},
        Refusal{"OneByteTooMany", kExport, kSave + "x",
                ">Not a Game Boy Camera save: cam.sav holds 131073 bytes, a camera save 131072 "
                "(128 KB).\n"},
        Refusal{"NoSuchFile", {"--camera-photos", "nothing.sav"}, "", ">Error opening file.\n"},
        Refusal{"ADirectory", {"--camera-photos", "."}, "", ">File read error.\n"},
        Refusal{"OutputUnderAFile",
                {"--camera-photos", "--out", "cam.sav/pictures", "cam.sav"},
                kSave,
                ">Cannot write into cam.sav/pictures: Not a directory\n"},
        Refusal{"OutputIsAFile",
                {"--camera-photos", "--out", "cam.sav", "cam.sav"},
                kSave,
                ">Cannot write into cam.sav: Not a directory\n"},
        Refusal{"ScaleZero", scaled_by("0"), kSave, kBadScale + "0\n"},
        Refusal{"ScaleNine", scaled_by("9"), kSave, kBadScale + "9\n"},
        Refusal{"ScaleNotANumber", scaled_by("x"), kSave, kBadScale + "x\n"},
        Refusal{"ScaleWithJunk", scaled_by("2x"), kSave, kBadScale + "2x\n"},
        Refusal{"ScaleNegative", scaled_by("-2"), kSave, kBadScale + "-2\n"}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

// A skipped picture is no failure: the run still ends with status 0, and the summary still counts
// it, because the summary tells what the album holds and not what was written.
TEST(CameraPhotos, AnExistingFileIsSkippedUnlessForced) {
    const std::vector<std::pair<std::string, std::string>> files = {{"cam.sav", kSave},
                                                                    {"cam-photo-02.png", "mine"}};
    harness::Run kept = kelv(kExport, files);
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.file("cam-photo-02.png"), "mine");
    EXPECT_EQ(kept.out, harness::banner() +
                            "Photo 01 (slot 05): cam-photo-01.png\n"
                            "cam-photo-02.png exists; skipped (-force replaces it).\n"
                            "Photo 03 (slot 02): cam-photo-03.png\n"
                            "Deleted photo (slot 07): cam-deleted-slot-07.png\n"
                            "Game face: cam-face.png\n" +
                            kSummary);
    EXPECT_TRUE(kept.exists("cam-face.png"));

    // The second run starts from the same files in a directory of its own, so "mine" is there
    // again to be replaced.
    harness::Run forced = kelv({"--camera-photos", "-force", "cam.sav"}, files);
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.out, harness::banner() + kListing + kSummary);
    expect_pictures(forced, 1);
}

TEST(CameraPhotos, OutDirGetsTheFiles) {
    harness::ScratchDir out("kelv-camera");
    // The directory is given with a slash at its end, while the names printed must have just one
    // slash before the file.
    harness::Run r =
        kelv({"--camera-photos", "--out", out.path + "/", "cam.sav"}, {{"cam.sav", kSave}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Photo 01 (slot 05): " + out.path + "/cam-photo-01.png\n"),
              std::string::npos)
        << r.out;
    expect_pictures(r, 1, out.path);
    // The one file is cam.sav.
    EXPECT_EQ(r.files().size(), 1u) << "files landed beside the save too";
}

TEST(CameraPhotos, APictureThatCannotBeWrittenFailsTheRunButNotTheOthers) {
    harness::ScratchDir out("kelv-camera");
    // Linux answers a write to /dev/full with "no space left", so one picture fails while its
    // neighbours in the same directory can be written. The link already has the picture's name, so
    // the run needs -force; without it the name would be skipped.
    ASSERT_EQ(symlink("/dev/full", (out.path + "/cam-face.png").c_str()), 0);
    harness::Run r =
        kelv({"--camera-photos", "-force", "--out", out.path, "cam.sav"}, {{"cam.sav", kSave}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(">Cannot write " + out.path + "/cam-face.png: No space left on device\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Game face:"), std::string::npos) << "a failed file was listed";
    EXPECT_TRUE(fixture::read_png(harness::read_file(out.path + "/cam-photo-03.png")).ok);
}

// A disk that fills up: the picture that did not fit leaves no half-written
// file behind, and the run fails.
TEST(CameraPhotos, AFullDiskLeavesNoHalfWrittenPicture) {
    harness::ScratchDir out("kelv-camera");
    // Four pages: the fifth picture at this scale does not fit.
    harness::Tmpfs small(out.path, "size=16k");
    // Mounting usually needs rights that an ordinary user lacks, so the test is skipped there and
    // does not fail.
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    harness::Run r = kelv({"--camera-photos", "--scale", "8", "--out", out.path, "cam.sav"},
                          {{"cam.sav", kSave}});
    std::vector<std::string> present;
    for (const Expected& e : fixture_files()) {
        struct stat st;
        // A missing picture is expected here. One that is present has to be complete, down to the
        // last pixel.
        if (stat((out.path + "/" + e.file).c_str(), &st) != 0) continue;
        present.push_back(e.file);
        std::string bytes = harness::read_file(out.path + "/" + e.file);
        EXPECT_EQ(fixture::compare(fixture::read_png(bytes), fixture::scaled(e.picture, 8)), "")
            << e.file;
    }
    small.unmount();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(": No space left on device\n"), std::string::npos) << r.out;
    // At least one picture must be missing and at least one present; otherwise the disk was too
    // large or too small to show anything.
    EXPECT_LT(present.size(), fixture_files().size());
    EXPECT_FALSE(present.empty()) << "nothing fitted: the case shows nothing";
}

// A directory the user may not write to: every picture is reported, none
// appears, and the run fails. Run as nobody, since root may write anywhere.
TEST(CameraPhotos, ADirectoryThatCannotBeWrittenToFailsEveryPicture) {
    // The save has a directory of its own, so that only the output directory is closed to writing.
    harness::ScratchDir saves("kelv-camera"), out("kelv-camera");
    harness::write_file(saves.path + "/cam.sav", kSave);
    // The user the program runs as must be able to enter this directory and read the save;
    // otherwise the run would fail on its input and never reach the pictures.
    ASSERT_EQ(chmod(saves.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((saves.path + "/cam.sav").c_str(), 0644), 0);
    ASSERT_EQ(chmod(out.path.c_str(), 0555), 0);
    harness::Case c;
    c.args = {"--camera-photos", "--out", out.path, saves.path + "/cam.sav"};
    c.transcript = false;
    // An ordinary user is already held back by mode 0555. Root is not, so setpriv switches to user
    // and group 65534 and drops the extra groups. Its options and the path of the program go in
    // front of the program's own arguments.
    if (geteuid() == 0) {
        c.program = "/usr/bin/setpriv";
        c.args.insert(c.args.begin(),
                      {"--reuid=65534", "--regid=65534", "--clear-groups", KELV_EMU_PATH});
    }
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1);
    std::string expected = harness::banner();
    // One line for each picture shows that the export goes on after a failure. The summary follows
    // unchanged, with 3 photos and 1 deleted one, though no file was made.
    for (const Expected& e : fixture_files())
        expected += ">Cannot write " + out.path + "/" + e.file + ": Permission denied\n";
    EXPECT_EQ(r.out, expected + kSummary);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(chmod(out.path.c_str(), 0755), 0);
    struct stat st;
    for (const Expected& e : fixture_files())
        EXPECT_NE(stat((out.path + "/" + e.file).c_str(), &st), 0) << e.file << " appeared";
}

// The README's own example: the directory is made, with its parents, as mkdir -p would.
TEST(CameraPhotos, OutDirIsMadeWithItsParents) {
    harness::Case c;
    c.program = "/bin/sh";
    // With sh -c, the argument after the script becomes $0, so the program's path needs no quoting
    // inside the script. exec puts the program in the shell's place, and the status is then the
    // program's own.
    c.args = {"-c", "umask 027 && exec \"$0\" --camera-photos --out pictures/2024 cam.sav",
              KELV_EMU_PATH};
    c.files = {{"cam.sav", kSave}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Photo 01 (slot 05): pictures/2024/cam-photo-01.png\n"), std::string::npos)
        << r.out;
    expect_pictures(r, 1, r.dir + "/pictures/2024");
    for (const char* dir : {"pictures", "pictures/2024"}) {
        struct stat st;
        ASSERT_EQ(stat((r.dir + "/" + dir).c_str(), &st), 0) << dir;
        // A new directory gets 0777 without the bits of the umask: 0777 & ~027 = 0750. Parent and
        // child must both follow this.
        EXPECT_EQ(st.st_mode & 07777, 0750u) << dir;
    }
}

// Refused only when the directory cannot be made, with the reason; as nobody,
// since root may write anywhere.
TEST(CameraPhotos, OutDirThatCannotBeMadeIsRefused) {
    harness::Case c;
    // The .keep file is there so that the directory "locked" exists before the script changes its
    // mode.
    c.files = {{"cam.sav", kSave}, {"locked/.keep", ""}};
    c.program = "/bin/sh";
    // The modes are set before setpriv gives up the rights to do so. cam.sav is made readable for
    // others, so that the output directory is the one thing that can fail.
    c.args = {"-c",
              "chmod 0555 locked && chmod 0644 cam.sav && exec setpriv --reuid=65534 "
              "--regid=65534 --clear-groups \"$0\" --camera-photos --out locked/pictures cam.sav",
              KELV_EMU_PATH};
    c.transcript = false;
    harness::Run r = harness::run(c);
    // Gives the owner write permission back once the run is over, so the directory can be emptied
    // again.
    chmod((r.dir + "/locked").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, harness::banner() + ">Cannot write into locked/pictures: Permission denied\n");
    EXPECT_FALSE(r.exists("locked/pictures"));
}

// Nobody writes into the FIFO: an export that waited for it would never end.
TEST(CameraPhotos, AFifoIsRefusedAtOnce) {
    harness::Case c;
    c.program = "/bin/sh";
    // The FIFO is made by the shell because c.files describes ordinary files with contents.
    // Opening a FIFO to read normally waits for a writer.
    c.args = {"-c", "mkfifo cam.sav && exec \"$0\" --camera-photos cam.sav", KELV_EMU_PATH};
    c.transcript = false;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.out, harness::banner() + ">Error opening file.\n");
    EXPECT_EQ(r.status, 1);
}

// What happened to the names in a directory: for each, the inotify events seen.
struct Watch {
    // Non-blocking, so that events() returns when the queue is empty and does not wait for more.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    explicit Watch(const std::string& dir) {
        inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);
    }
    ~Watch() { close(fd); }
    // The names that just appeared or changed, with their events.
    std::vector<std::pair<std::string, uint32_t>> events() {
        std::vector<std::pair<std::string, uint32_t>> seen;
        alignas(inotify_event) char buf[65536];
        ssize_t n;
        // Reads until the queue is empty, when read gives -1 and the loop ends. The events are
        // used up by this: a second call returns just what came in between.
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // An event about the directory itself carries no name and has len 0. Otherwise the
                // name ends in a zero byte and may be padded with more, so it is read as a C
                // string and not by its length.
                seen.push_back({e->len > 0 ? e->name : "", e->mask});
                // Records differ in length: the fixed part is followed by len bytes of name,
                // padding included.
                p += sizeof(inotify_event) + e->len;
            }
        return seen;
    }
};

// Tells a finished picture from a working file: "cam-face.png" passes, while ".cam-face.png" and
// "cam-face.tmp" do not. The size test comes before the subtraction, which would wrap around for a
// name shorter than four characters.
bool visible_picture(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".png") == 0;
}

using harness::names_in;

// A picture's name is never written to: the picture is finished under another
// name first, so a run that is stopped half way leaves no half picture under it.
TEST(CameraPhotos, APictureNameOnlyEverHoldsAWholePicture) {
    harness::ScratchDir out("kelv-camera");
    harness::write_file(out.path + "/cam-face.png", "mine");
    // Placed after the write of "mine", so that the test's own writing is not among the events.
    Watch watch(out.path);
    harness::Run r = kelv({"--camera-photos", "--out", out.path, "cam.sav"}, {{"cam.sav", kSave}});
    harness::Run forced =
        kelv({"--camera-photos", "-force", "--out", out.path, "cam.sav"}, {{"cam.sav", kSave}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(forced.status, 0);
    size_t appeared = 0;
    for (const auto& e : watch.events()) {
        if (!visible_picture(e.first)) continue;
        // Replacing opens the old file as a redirect would, without writing to it.
        EXPECT_EQ(e.second & IN_MODIFY, 0u) << e.first << " written to";
        appeared += (e.second & (IN_CREATE | IN_MOVED_TO)) != 0;
    }
    // The first run skips cam-face.png and makes four pictures, the forced run makes five: 2 * 5 -
    // 1 = 9. It is a lower bound because one picture may cause more than one such event.
    EXPECT_GE(appeared, 2 * fixture_files().size() - 1);
    expect_pictures(forced, 1, out.path);
    // Working files must be gone as well; a name that is hidden or does not end in .png fails
    // here.
    for (const std::string& name : names_in(out.path))
        EXPECT_TRUE(visible_picture(name)) << name << " left behind";
}

// Ctrl-C as soon as the first picture appears: what has a picture's name is
// whole, nothing else is left, and the next run writes the rest.
TEST(CameraPhotos, ACancelledExportLeavesOnlyWholePictures) {
    harness::ScratchDir out("kelv-camera");
    harness::write_file(out.path + "/cam.sav", kSave);
    Watch watch(out.path);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // No --out is given, so the child works in the watched directory and its pictures land
        // there. It leaves by _exit if something fails, so that it does not go on as a second copy
        // of the test program.
        if (chdir(out.path.c_str()) != 0) _exit(127);
        execl(KELV_EMU_PATH, KELV_EMU_PATH, "--camera-photos", "--scale", "8", "cam.sav",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    bool sent = false;
    while (!sent) {
        struct pollfd ready = {watch.fd, POLLIN, 0};
        // Gives up after ten seconds without an event, so an export that makes no picture cannot
        // hang this loop.
        if (poll(&ready, 1, 10000) != 1) break;
        for (const auto& e : watch.events())
            if (!sent && visible_picture(e.first) && (e.second & (IN_CREATE | IN_MOVED_TO))) {
                kill(pid, SIGINT);
                sent = true;
            }
    }
    int status = 0;
    // The child is waited for before the assertion below, which may leave the test, and before the
    // directory is looked at, so that nothing in it is still changing.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(sent) << "no picture appeared";
    for (const std::string& name : names_in(out.path)) {
        if (name == "cam.sav") continue;
        EXPECT_TRUE(visible_picture(name)) << name << " left behind";
        EXPECT_TRUE(fixture::read_png(harness::read_file(out.path + "/" + name)).ok)
            << name << " is not a whole picture";
    }
    // Runs without -force, so the pictures finished before the signal are kept. The scale has to
    // be 8 again, or those kept pictures would have the wrong size in the comparison.
    harness::Run again = kelv({"--camera-photos", "--scale", "8", "--out", out.path, "cam.sav"},
                              {{"cam.sav", kSave}});
    EXPECT_EQ(again.status, 0) << again.out;
    expect_pictures(again, 8, out.path);
}

TEST(CameraPhotos, DisagreeingCopyOfTheSlotListTrustsTheFirst) {
    // The copy says slot 7 is photo 4.
    std::string save = with_state(kSave, fixture::STATE_COPY + 6, 0x03);
    harness::Run r = kelv(kExport, {{"cam.sav", save}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, harness::banner() +
                         "The two copies of the album's slot list disagree; the first one is "
                         "used.\n" +
                         kListing + kSummary);
    expect_pictures(r, 1);
}

TEST(CameraPhotos, InGerman) {
    // The counts must be the same as in kSummary; the words around them are what changes.
    harness::Run r =
        kelv(kExport, {{"cam.sav", kSave}}, {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Fotos: 3, gelöschte Fotos wiederhergestellt: 1, leere Plätze: 26.\n"),
              std::string::npos)
        << r.out;
}

TEST(CameraPhotos, JsonListsThePicturesWritten) {
    // The face is already there, so that one run shows both kinds of event. Three photos, one
    // deleted photo, one skipped file and the result make the six lines.
    harness::Run r = kelv({"-json", "--camera-photos", "cam.sav"},
                          {{"cam.sav", kSave}, {"cam-face.png", "mine"}});
    EXPECT_EQ(r.status, 0);
    std::vector<nlohmann::json> docs = harness::json_lines(r.out);
    ASSERT_EQ(docs.size(), 6u) << r.out;
    const nlohmann::json expected_items[] = {
        {{"schema", 1},
         {"event", "picture"},
         {"kind", "photo"},
         {"number", 1},
         {"slot", 5},
         {"file", "cam-photo-01.png"},
         {"width", 128},
         {"height", 112}},
        {{"schema", 1},
         {"event", "picture"},
         {"kind", "photo"},
         {"number", 2},
         {"slot", 9},
         {"file", "cam-photo-02.png"},
         {"width", 128},
         {"height", 112}},
        {{"schema", 1},
         {"event", "picture"},
         {"kind", "photo"},
         {"number", 3},
         {"slot", 2},
         {"file", "cam-photo-03.png"},
         {"width", 128},
         {"height", 112}},
        {{"schema", 1},
         {"event", "picture"},
         {"kind", "deleted"},
         {"slot", 7},
         {"file", "cam-deleted-slot-07.png"},
         {"width", 128},
         {"height", 112}},
        {{"schema", 1}, {"event", "skipped"}, {"file", "cam-face.png"}},
    };
    // Whole objects are compared, so an added or missing key fails. The deleted photo has a slot
    // but no number. The result below is checked key by key and may hold more.
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(docs[i], expected_items[i]) << i;
    const nlohmann::json& result = docs[5];
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["action"], "camera-photos");
    EXPECT_EQ(result["message"], "success");
    EXPECT_EQ(result["file"], "cam.sav");
    EXPECT_EQ(result["photos"], 3);
    EXPECT_EQ(result["deleted_recovered"], 1);
    EXPECT_EQ(result["empty_slots"], 26);
    EXPECT_EQ(result["copies_disagree"], false);
    // Lists what was written in this run, so the skipped cam-face.png is not in it.
    const nlohmann::json files = {"cam-photo-01.png", "cam-photo-02.png", "cam-photo-03.png",
                                  "cam-deleted-slot-07.png"};
    EXPECT_EQ(result["files"], files);
}

TEST(CameraPhotos, JsonSaysWhyASaveIsRefused) {
    // These zeros have no marker either. The reason given must be the size, which shows that the
    // size is checked first.
    harness::Run r =
        kelv({"-json", "--camera-photos", "cam.sav"}, {{"cam.sav", std::string(32768, '\0')}});
    EXPECT_EQ(r.status, 1);
    std::vector<nlohmann::json> docs = harness::json_lines(r.out);
    ASSERT_EQ(docs.size(), 1u) << r.out;
    EXPECT_EQ(docs[0]["message"], "file_size");
    EXPECT_EQ(docs[0]["size"], 32768);
}

// The way a user gets there: the save read from the camera cartridge, then exported.
TEST(CameraPhotos, FromAnEmulatedCameraCartridge) {
    std::vector<uint8_t> rom = emu::generate_rom(1024);
    rom[0x147] = 0xFC; // Game Boy Camera
    rom[0x149] = 0x04; // 128 KB of save RAM
    harness::Case c;
    c.args = {"--read-ram", "--ram", "3", "cam"};
    // The scenario refers by name to the two files below: the cartridge's ROM, and the save that
    // its RAM holds.
    c.scenario = "rom cart.gb\nram camera.ram\n";
    c.files = {{"cart.gb", harness::bytes(rom)}, {"camera.ram", kSave}};
    harness::Run read = harness::run(c);
    ASSERT_EQ(read.status, 0) << read.out;
    // The save must come back byte for byte. The test stops here if not, so that a fault in
    // reading does not look like one in the export.
    ASSERT_EQ(read.file("cam.sav"), kSave);

    harness::Run r = kelv(kExport, {{"cam.sav", read.file("cam.sav")}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, harness::banner() + kListing + kSummary);
    expect_pictures(r, 1);
}

} // namespace
