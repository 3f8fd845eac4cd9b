// The page's own texts, looked up in the program's catalogue.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace gui {

// Every text of the page, from its English text to the one in `language`
// ("en", "de"). It switches the catalogue's language for the lookup, so it
// runs before any other thread looks a text up.
nlohmann::json page_strings(const std::string& language);

} // namespace gui
