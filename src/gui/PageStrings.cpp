/*
 * Builds the JSON table that gives the page its texts in one language, keyed by the English text.
 * The list marked with N_ supplies the keys; English maps each text to itself, while German is
 * looked up through gettext. gettext takes its language from the process, so the lookup changes
 * LANGUAGE and perhaps the message locale, goes through the whole list in one pass and then puts
 * both back.
 */
#include "gui/PageStrings.h"

#include "messages/i18n.h"
#include "platform/api/process.h"

#include <clocale>
#include <cstdlib>

namespace gui {

namespace {

// The page's texts, by their English text (app.js and index.html ask for them
// so). Keep this list in step with them.
const char* const texts[] = {
    N_("Language"),
    N_("The server cannot be reached."),
    N_("Reader"),
    N_("Choose a reader:"),
    N_("Cartridge"),
    N_("Actions"),
    N_("Dump ROM"),
    N_("Back up save"),
    N_("Restore save from a file…"),
    N_("Flash ROM from a file…"),
    N_("Erase ROM"),
    N_("Erase RAM"),
    N_("Write"),
    N_("Write anyway"),
    N_("Keep it"),
    N_("Cancel"),
    N_("Library"),
    N_("Dumps"),
    N_("Saves"),
    N_("Backups"),
    N_("Camera photos"),
    N_("Listening on {where}"),
    N_("Reachable from the network: anyone with the link can use the reader."),
    N_("Library folder: {folder}"),
    N_("No reader found."),
    N_("Reader: {label}"),
    N_("Asking the reader…"),
    N_("The reader did not answer."),
    N_("No cartridge, or its contacts are dirty."),
    N_("(no title)"),
    N_("the cartridge without a title"),
    N_("“{file}” cannot be written to this cartridge:"),
    N_("Before “{file}” is written to “{title}”:"),
    N_("Nothing speaks against writing “{file}” to “{title}”."),
    N_("Starting…"),
    N_("{percent} %"),
    N_("{time} left"),
    N_("File: {file}"),
    N_("Kept: {file}"),
    N_("Nothing here yet."),
    N_("{when}, {check}"),
    N_("Restore"),
    N_("Write the backup of {when} to “{title}”? Its save now is backed up first."),
    N_("Photo {number}"),
    N_("Photo {number} (deleted)"),
    N_("Write the save “{file}” to “{title}”? Its save now is backed up first."),
    N_("Erase the ROM of “{title}”? Everything on its flash is lost."),
    N_("Erase"),
    N_("Erase the save of “{title}”? It is backed up first."),
    N_("The reader is busy with another operation."),
    N_("The file is too large."),
    N_("The reader is no longer there."),
    N_("The backup is no longer there."),
    N_("Choose the file again."),
    N_("Nothing is running."),
    N_("The server is shutting down."),
    N_("The request was refused."),
    N_("Reading"),
    N_("Verifying"),
    N_("Backing up"),
    N_("Writing"),
    N_("Erasing"),
    N_("Done."),
    N_("Failed."),
    N_("Canceled."),
    N_("Refused."),
    N_("Title"),
    N_("Type"),
    N_("ROM size"),
    N_("RAM size"),
    N_("Game Boy Color"),
    N_("Super Game Boy"),
    N_("Checksum"),
    N_("Logo"),
    N_("Flash chip"),
    N_("Boot block"),
    N_("Firmware"),
    N_("Save check"),
    N_("Name"),
    N_("Identified as"),
    N_("Verified"),
    N_("CRC32"),
    N_("Log"),
    N_("Game"),
    N_("Check"),
    N_("yes"),
    N_("no"),
    N_("right"),
    N_("wrong"),
    N_("locked"),
    N_("unlocked"),
};

} // namespace

nlohmann::json page_strings(const std::string& language) {
    nlohmann::json table = nlohmann::json::object();
    // Any value but "de" ends here, an unknown one such as "fr" too: it gets the English texts,
    // and the environment and locale stay untouched.
    if (language != "de") {
        for (const char* text : texts)
            table[text] = text;
        return table;
    }
    // (setlocale unqualified: libintl.h makes it its own on Windows.)
    // gettext follows LANGUAGE except in the C locale, whose plain ASCII would
    // lose the umlauts anyway.
    std::string old_language;
    // The flag tells a variable that was not set from one that was, since the first has to be
    // unset again at the end and not left behind.
    bool had_language = platform::environment_value("LANGUAGE", old_language);
#ifdef LC_MESSAGES
    const char* locale = setlocale(LC_MESSAGES, nullptr);
    // Copied, because the string setlocale returns may be overwritten by the next call, and the
    // name is needed again after the lookup. Null counts as the C locale.
    std::string old_locale = locale != nullptr ? locale : "C";
    bool plain = old_locale == "C" || old_locale == "POSIX";
    // A locale such as de_AT.UTF-8 stays as it is. Where the system has no C.UTF-8, setlocale
    // changes nothing and the old locale stays.
    if (plain) setlocale(LC_MESSAGES, "C.UTF-8");
#endif
    // Everything the server sends is UTF-8, whatever the console shows.
    bind_textdomain_codeset("kelv", "UTF-8");
    platform::set_environment("LANGUAGE", language);
    // gettext returns its argument when the catalogue has no entry, so a text without a
    // translation appears in English and no key is absent from the table.
    for (const char* text : texts)
        table[text] = gettext(text);
    if (had_language)
        platform::set_environment("LANGUAGE", old_language);
    else
        platform::unset_environment("LANGUAGE");
#ifdef LC_MESSAGES
    if (plain) setlocale(LC_MESSAGES, old_locale.c_str());
#endif
    return table;
}

} // namespace gui
