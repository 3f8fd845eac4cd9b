// The manual page, the README and the bash and zsh completions against the
// program's own table of actions and options, both ways, and the page as man
// renders it. Each completion is run as its shell runs it; a row kept out of
// help needs no completion.
#include "frontend/kelvmain.h"
#include "support/files.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A document's entries: how often each name heads one.
using Entries = std::map<std::string, int>;

bool name_char(char c) {
    return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The option name at the start of `text`: "--rom" of "--rom N"; "" for none.
std::string leading_name(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && name_char(text[end]))
        end++;
    std::string name = text.substr(0, end);
    size_t dashes = name.find_first_not_of('-');
    return dashes == 1 || dashes == 2 ? name : "";
}

// The names a line begins with, as scdoc writes a term: "*--get-rom-size*,
// *--get-ram-size*" or "*--read-rom* _file_".
std::vector<std::string> term_names(const std::string& line) {
    std::vector<std::string> names;
    for (size_t open = line.find('*'); open != std::string::npos;) {
        size_t close = line.find('*', open + 1);
        if (close == std::string::npos) break;
        std::string inside = line.substr(open + 1, close - open - 1);
        if (!inside.empty() && leading_name(inside) == inside) names.push_back(inside);
        open = line.find('*', close + 1);
    }
    return names;
}

// Every term at the start of a line in the page's ACTIONS and OPTIONS.
Entries page_entries(const std::string& page) {
    Entries entries;
    bool inside = false;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind("# ", 0) == 0) {
            inside = line == "# ACTIONS" || line == "# OPTIONS";
            continue;
        }
        if (inside && line.rfind("*-", 0) == 0)
            for (const std::string& n : term_names(line))
                entries[n]++;
    }
    return entries;
}

// The names in the first cell of every row of the README's action and option
// tables: "| `--rom N` |", "| `-lowspeed`, `-highspeed` |".
Entries readme_entries(const std::string& readme) {
    Entries entries;
    bool inside = false;
    for (const std::string& line : lines_of(readme)) {
        if (line.rfind("| action |", 0) == 0 || line.rfind("| option |", 0) == 0) {
            inside = true;
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            inside = false;
            continue;
        }
        if (!inside || line.rfind("|---", 0) == 0) continue;
        std::string cell = line.substr(1, line.find('|', 1) - 1);
        for (size_t open = cell.find('`'); open != std::string::npos;) {
            size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            std::string name = leading_name(cell.substr(open + 1, close - open - 1));
            if (!name.empty()) entries[name]++;
            open = cell.find('`', close + 1);
        }
    }
    return entries;
}

// The name as a word of the text, not the start of a longer name.
bool mentions(const std::string& text, const std::string& name) {
    const std::string word = "-_A-Za-z0-9";
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        bool before = at > 0 && word.find(text[at - 1]) != std::string::npos;
        size_t after = at + name.size();
        bool longer = after < text.size() && word.find(text[after]) != std::string::npos;
        if (!before && !longer) return true;
    }
    return false;
}

const std::string& page() {
    static const std::string text = slurp(KELV_MAN_SOURCE);
    return text;
}

const std::string& readme() {
    static const std::string text = slurp(KELV_README);
    return text;
}

// --- the completions ---

using Words = std::vector<std::string>;

std::string quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What `command` prints, a word a line; a failing shell fails the test.
Words output_of(const std::string& command) {
    Words words;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return words;
    }
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;)
        out.append(buf, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) words.push_back(line);
    std::sort(words.begin(), words.end());
    return words;
}

// What bash's completion offers for `kelv` and `typed`, the last word the one
// being completed.
Words bash_offers(const Words& typed) {
    std::string array = "kelv";
    for (const auto& w : typed)
        array += " " + quoted(w);
    const std::string script = ". " + quoted(KELV_BASH_COMPLETION) + " && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=" + std::to_string(typed.size()) +
                               " && _kelv && printf '%s\\n' \"${COMPREPLY[@]}\"";
    return output_of("bash --norc --noprofile -c " + quoted(script) + " 2>&1");
}

// What zsh's completion describes for the same words, loaded as compinit
// loads it. The completion system's functions are stand-ins that print the
// names they are given, before any matching on what is typed; files and
// values print nothing.
Words zsh_offers(const Words& typed) {
    std::string array = "kelv";
    for (const auto& w : typed)
        array += " " + quoted(w);
    const std::string file = KELV_ZSH_COMPLETION;
    const std::string script =
        "_describe() { local -a list; list=(\"${(@P)4}\"); print -rl -- \"${list[@]%%:*}\"; }\n"
        "_files() { return 0; }\n_values() { return 0; }\ncompadd() { return 0; }\n"
        "_message() { return 0; }\n"
        "fpath=(" +
        quoted(file.substr(0, file.rfind('/'))) + " $fpath)\nautoload -Uz " +
        file.substr(file.rfind('/') + 1) + "\nwords=(" + array +
        ")\nCURRENT=$#words\nPREFIX=$words[CURRENT]\n_kelv\n";
    return output_of("zsh -f -c " + quoted(script) + " 2>&1");
}

struct Shell {
    const char* name;
    Words (*offers)(const Words&);
};
const Shell shells[] = {{"bash", bash_offers}, {"zsh", zsh_offers}};

bool has(const Words& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Each shell's offers with nothing typed, and after an action: computed once.
const Words& first_word(const Shell& s) {
    static std::map<std::string, Words> cache;
    auto found = cache.find(s.name);
    if (found == cache.end()) found = cache.emplace(s.name, s.offers({""})).first;
    return found->second;
}
const Words& after_an_action(const Shell& s) {
    static std::map<std::string, Words> cache;
    auto found = cache.find(s.name);
    if (found == cache.end()) found = cache.emplace(s.name, s.offers({"--status", "-"})).first;
    return found->second;
}

bool is_row(const std::string& name) {
    for (const TableName& n : table_names())
        if (n.name == name) return true;
    return false;
}

bool is_action(const std::string& name) {
    for (const TableName& n : table_names())
        if (n.name == name && n.action) return true;
    return false;
}

} // namespace

void PrintTo(const TableName& n, std::ostream* os) { *os << n.name; }

namespace {

class EveryName : public ::testing::TestWithParam<TableName> {};

TEST_P(EveryName, HasOneEntryInThePageAndTheReadme) {
    const TableName& row = GetParam();
    ASSERT_FALSE(page().empty()) << KELV_MAN_SOURCE;
    ASSERT_FALSE(readme().empty()) << KELV_README;
    const int in_page = page_entries(page())[row.name];
    const int in_readme = readme_entries(readme())[row.name];
    if (row.hidden) {
        // Troubleshooting describes it; OPTIONS and --help need not.
        EXPECT_LE(in_page, 1) << row.name << " has " << in_page << " entries in the manual page";
        EXPECT_LE(in_readme, 1) << row.name << " has " << in_readme << " rows in the README";
        EXPECT_TRUE(mentions(page(), row.name)) << row.name << " is nowhere in the manual page";
        EXPECT_TRUE(mentions(readme(), row.name)) << row.name << " is nowhere in the README";
        return;
    }
    EXPECT_EQ(in_page, 1) << row.name << " has " << in_page
                          << " entries in ACTIONS and OPTIONS of the manual page";
    EXPECT_EQ(in_readme, 1) << row.name << " has " << in_readme
                            << " rows in the README's tables of actions and options";
}

// An action is offered first and counts as the action afterwards (only options
// follow it); an option is offered first and after an action.
TEST_P(EveryName, IsOfferedByBothCompletions) {
    const TableName& row = GetParam();
    if (row.hidden) return; // kept out of help, and so out of the completions
    for (const Shell& s : shells) {
        EXPECT_TRUE(has(first_word(s), row.name))
            << "the " << s.name << " completion does not offer " << row.name;
        if (!row.action) {
            EXPECT_TRUE(has(after_an_action(s), row.name))
                << "the " << s.name << " completion does not offer the option " << row.name
                << " after an action";
            continue;
        }
        std::string actions;
        for (const std::string& w : s.offers({row.name, "-"}))
            if (is_action(w)) actions += " " + w;
        EXPECT_EQ(actions, "") << "after " << row.name << " the " << s.name
                               << " completion offers actions, as if it were none";
    }
}

std::vector<TableName> named_rows() {
    std::vector<TableName> rows;
    for (const TableName& n : table_names()) {
        bool seen = false;
        for (const TableName& r : rows)
            seen = seen || r.name == n.name;
        if (!seen) rows.push_back(n);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryName, ::testing::ValuesIn(named_rows()),
                         [](const ::testing::TestParamInfo<TableName>& i) {
                             return rows::test_name(i.param.name);
                         });

TEST(Documents, DescribeNoNameTheProgramLacks) {
    for (const auto& entry : page_entries(page()))
        EXPECT_TRUE(is_row(entry.first))
            << "the manual page describes " << entry.first << ", which the program does not know";
    for (const auto& entry : readme_entries(readme()))
        EXPECT_TRUE(is_row(entry.first))
            << "the README lists " << entry.first << ", which the program does not know";
}

TEST(Completions, OfferNoNameTheProgramLacks) {
    for (const Shell& s : shells) {
        ASSERT_FALSE(first_word(s).empty()) << "the " << s.name << " completion offers nothing";
        for (const Words* offered : {&first_word(s), &after_an_action(s)})
            for (const std::string& w : *offered)
                EXPECT_TRUE(is_row(w)) << "the " << s.name << " completion offers " << w
                                       << ", which the program does not know";
        for (const std::string& w : after_an_action(s))
            EXPECT_FALSE(is_action(w))
                << "the " << s.name << " completion offers the action " << w << " after --status";
    }
}

// A shell command's exit status and what it wrote to standard error.
int run_shell(const std::string& command, std::string& err) {
    err.clear();
    std::FILE* p = popen(("{ " + command + "; } 2>&1 >/dev/null").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;)
        err.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ManPage, RendersWithoutAWarning) {
    harness::ScratchDir dir("kelv-man");
    const std::string out = dir / "kelv.1";
    std::string err;
    EXPECT_EQ(run_shell("'" KELV_SCDOC "' < '" KELV_MAN_SOURCE "' > '" + out + "'", err), 0) << err;
    EXPECT_EQ(err, "");
    if (run_shell("command -v man", err) != 0) GTEST_SKIP() << "man is not installed";
    EXPECT_EQ(run_shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" + out + "'", err), 0);
    EXPECT_EQ(err, "") << "man --warnings";
}

} // namespace
