// The shipped German catalogue, and English wherever no catalogue applies.
#include "support/harness.h"

#include <gtest/gtest.h>

namespace {

// The locale is always German and only LANGUAGE varies. gettext prefers LANGUAGE to LC_ALL when
// choosing a catalogue, so "fr" asks for French although the locale says German.
harness::Run run_in(const std::string& language, std::vector<std::string> args) {
    harness::Case c;
    c.args = std::move(args);
    c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", language}};
    return harness::run(c);
}

TEST(Catalogue, GermanUnderAGermanLocale) {
    harness::Run none = run_in("de", {});
    // Compares the whole output, so an untranslated line or an extra one fails as well.
    EXPECT_EQ(none.out,
              harness::german_banner() + ">> FEHLER. Keine Aktion angegeben, siehe --help\n");
    EXPECT_EQ(none.status, 1);

    harness::Run help = run_in("de", {"--help"});
    EXPECT_NE(help.out.find("AUFRUF:\nkelv <Aktion> [Optionen] [Datei]\n"), std::string::npos);
    // The descriptions still start in the 17th column.
    EXPECT_NE(help.out.find("\n--status:       Modulinformationen anzeigen\n"), std::string::npos);
    // The banner's second line and every placeholder are German too.
    EXPECT_EQ(help.out.rfind(harness::german_banner() + "\nAUFRUF:\n", 0), 0u) << help.out;
    // "--device <Auswahl>:" is 19 characters and does not fit before the 17th column, so its
    // description begins on the next line after 16 spaces. "--status:" has 9 and is padded with 7.
    EXPECT_NE(help.out.find("\n--device <Auswahl>:\n"
                            "                Das Lesegerät mit dieser Seriennummer\n"
                            "                oder dieser Nummer aus --list benutzen\n"),
              std::string::npos)
        << help.out;
    // The English placeholder and a word of the English banner must be gone; finding the German
    // text alone would not rule out both being printed.
    EXPECT_EQ(help.out.find("<sel>"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("flasher"), std::string::npos) << help.out;
    EXPECT_EQ(help.status, 0);

    // Names stay English in the shipped catalogue, so the same command lines work.
    harness::Run status = run_in("de", {"--status"});
    // Only the label is translated. The value after the colon is the same as in English.
    EXPECT_NE(status.out.find("Modultyp: ROM+MBC5+RAM+BATT\n"), std::string::npos);
    EXPECT_NE(status.out.find("ROM-Größe: 1MB\n"), std::string::npos);
    EXPECT_EQ(status.status, 0);
}

// The lines after a failed open, and --list, come in German as well.
TEST(Catalogue, GermanDiagnosisAndList) {
    harness::Case c;
    c.args = {"--status"};
    // The one reader is in use by process 12, and both the name and the number must reappear in
    // the German sentences.
    c.scenario = "reader A1 busy\nholder 12 kelv\n";
    c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};
    harness::Run busy = harness::run(c);
    EXPECT_EQ(busy.out, harness::german_banner() +
                            ">Fehler beim Öffnen des COM-Ports.\n"
                            "Das Lesegerät /dev/bus/usb/001/002 wird von einem "
                            "anderen Programm benutzt: kelv (Prozess 12).\n"
                            "Dieses Programm beenden oder warten, bis es fertig "
                            "ist.\n");
    // The scenario and the environment carry over from the run above, so --list meets the same
    // busy reader.
    c.args = {"--list"};
    harness::Run list = harness::run(c);
    EXPECT_EQ(list.out, harness::german_banner() +
                            "0: Bus 001 Adresse 002, 0403:6001, FTDI, FT232R USB "
                            "UART, Seriennummer A1: belegt von kelv (Prozess 12)\n");
    // The listing is printed in full and still ends with 1, as its only reader is in use.
    EXPECT_EQ(list.status, 1);

    c.args = {"--status"};
    // Replaces the busy reader, so this failure to open has a different cause and needs a
    // different explanation under the same first line.
    c.scenario = "no-usb-bus\n";
    harness::Run no_bus = harness::run(c);
    EXPECT_EQ(no_bus.out, harness::german_banner() +
                              ">Fehler beim Öffnen des COM-Ports.\n"
                              "Dieser Rechner hat keinen USB-Bus, den kelv sehen "
                              "kann (/sys/bus/usb zeigt keinen USB-Controller).\n"
                              "In einem Container oder einer virtuellen Maschine "
                              "das Lesegerät (oder seinen USB-Controller) dorthin "
                              "durchreichen.\n");
}

TEST(Catalogue, EnglishWithoutACatalogueForTheLanguage) {
    // An unknown option leaves the run without an action, which brings up a short message that can
    // be compared whole, banner included.
    harness::Run run = run_in("fr", {"--bogus"});
    EXPECT_EQ(run.out, harness::banner() + ">> ERROR. No action specified, try --help\n");
    // No locale variables are set for this run, which covers the other way to get English.
    harness::Run c_locale = harness::run(harness::Case{{"--status", "--help"}, "", {}, {}, ""});
    EXPECT_NE(c_locale.out.find("USAGE:\n"), std::string::npos);
}

} // namespace
