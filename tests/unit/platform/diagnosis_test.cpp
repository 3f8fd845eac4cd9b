// Which diagnosis for which facts, and which reader a --device value names:
// tables over surveys built by hand, no USB.
#include "platform/api/diagnosis.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using readers::Access;
using readers::Cause;
using readers::Fix;
using readers::Reader;
using readers::Survey;

// Builds one reader; the defaults describe a node that the group plugdev may read and write.
// Vendor, product and node are the same for each reader built here, so a case with two readers
// tells them apart by index.
Reader reader(Access access, const std::string& group = "plugdev", unsigned mode = 0664,
              std::vector<readers::Holder> holders = {}, bool hidden = false) {
    Reader r;
    r.vendor = 0x0403;
    r.product = 0x6001;
    r.node = "/dev/bus/usb/001/002";
    r.owner = "root";
    r.group = group;
    r.mode = mode;
    r.access = access;
    r.holders = std::move(holders);
    r.holders_hidden = hidden;
    return r;
}

// user is the groups the account has, session those the running login has; they differ when a
// group was joined after login. By default neither holds plugdev, so a denied plugdev node leads
// to join_group. The bus itself counts as present unless usb_bus is cleared.
Survey bus(std::vector<Reader> readers, std::vector<std::string> user = {"player"},
           std::vector<std::string> session = {"player"}, bool rule = false) {
    Survey s;
    s.readers = std::move(readers);
    s.user_groups = std::move(user);
    s.session_groups = std::move(session);
    s.rule_installed = rule;
    return s;
}

// Where the FT_* calls come from the system's driver, and it is not installed.
Survey no_driver() {
    // The reader list is empty here too, as in NothingOnTheBus, so the missing driver has to take
    // precedence over the empty list.
    Survey s = bus({});
    s.driver_missing = true;
    return s;
}

// A container or a virtual machine without USB passthrough.
Survey no_usb_bus() {
    Survey s = bus({});
    s.usb_bus = false;
    return s;
}

struct DiagnosisCase {
    const char* name;
    Survey survey;
    // Index into survey.readers, or -1 when the reader asked for was not found. An index past the
    // end, 3 with one reader, gives gone just as -1 does, provided the bus is not empty.
    int target;
    bool chosen;
    // busy covers a seen holder even when the access itself is unknown, and a busy answer with no
    // holder seen; without either, a reader that is not denied gives open_failed.
    Cause cause;
    // Other than none for denied alone. With the group root, or a group lacking write access
    // (0644), the rule is to be installed, or applied if already installed. With a usable group,
    // the account lacking it gives join_group, the session alone lacking it login_again, and both
    // having it with the rule installed apply_rule.
    Fix fix;
    // True when brltty is among the holders, even if not first: the case lists it second, after
    // kelv.
    bool braille;
    // True with more than one reader on the bus, chosen or not.
    bool several;
};

// gtest would otherwise print the bytes of the struct on a failure. It finds this overload through
// the type's namespace, so both must stay in the same one.
void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << c.name; }

class Diagnose : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(Diagnose, CauseFixAndHints) {
    const DiagnosisCase& c = GetParam();
    readers::Diagnosis d = readers::diagnose(c.survey, c.target, c.chosen);
    EXPECT_EQ(d.cause, c.cause);
    EXPECT_EQ(d.fix, c.fix);
    EXPECT_EQ(d.braille, c.braille);
    EXPECT_EQ(d.several, c.several);
    EXPECT_EQ(d.chosen, c.chosen);
    // These four causes concern the bus or the whole choice, not one reader, so the target comes
    // back as -1 even if an index was passed: NothingOnTheBus passes 0 and gets -1.
    bool names_reader = c.cause != Cause::no_device && c.cause != Cause::no_bus &&
                        c.cause != Cause::gone && c.cause != Cause::no_driver;
    EXPECT_EQ(d.target, names_reader ? c.target : -1);
}

const readers::Holder kelv{117, "kelv"};
const readers::Holder brltty{40, "brltty"};

INSTANTIATE_TEST_SUITE_P(
    Facts, Diagnose,
    ::testing::Values(
        DiagnosisCase{"NothingOnTheBus", bus({}), 0, false, Cause::no_device, Fix::none, false,
                      false},
        DiagnosisCase{"NothingOnTheBusWithDevice", bus({}), -1, true, Cause::no_device, Fix::none,
                      false, false},
        DiagnosisCase{"NoDriver", no_driver(), 0, false, Cause::no_driver, Fix::none, false, false},
        DiagnosisCase{"NoDriverWithDevice", no_driver(), -1, true, Cause::no_driver, Fix::none,
                      false, false},
        DiagnosisCase{"NoUsbBusAtAll", no_usb_bus(), 0, false, Cause::no_bus, Fix::none, false,
                      false},
        DiagnosisCase{"NoUsbBusWithDevice", no_usb_bus(), -1, true, Cause::no_bus, Fix::none, false,
                      false},
        DiagnosisCase{"RootOnlyNodeRuleMissing", bus({reader(Access::denied, "root", 0600)}), 0,
                      false, Cause::denied, Fix::install_rule, false, false},
        DiagnosisCase{"RootOnlyNodeRuleInstalled",
                      bus({reader(Access::denied, "root", 0664)}, {}, {}, true), 0, false,
                      Cause::denied, Fix::apply_rule, false, false},
        DiagnosisCase{"GroupMayOnlyRead", bus({reader(Access::denied, "plugdev", 0644)}), 0, false,
                      Cause::denied, Fix::install_rule, false, false},
        DiagnosisCase{"RootGroupReadWrite", bus({reader(Access::denied, "root", 0660)}), 0, false,
                      Cause::denied, Fix::install_rule, false, false},
        DiagnosisCase{"NotInTheGroup", bus({reader(Access::denied, "plugdev", 0664)}), 0, false,
                      Cause::denied, Fix::join_group, false, false},
        DiagnosisCase{
            "JoinedAfterLogin",
            bus({reader(Access::denied, "plugdev", 0660)}, {"player", "plugdev"}, {"player"}), 0,
            false, Cause::denied, Fix::login_again, false, false},
        DiagnosisCase{
            "InTheGroupAndStillRefused",
            bus({reader(Access::denied, "plugdev", 0660)}, {"plugdev"}, {"plugdev"}, true), 0,
            false, Cause::denied, Fix::apply_rule, false, false},
        DiagnosisCase{"HeldByKelv", bus({reader(Access::busy, "plugdev", 0664, {kelv})}), 0, false,
                      Cause::busy, Fix::none, false, false},
        DiagnosisCase{"HeldByTheBrailleDaemon",
                      bus({reader(Access::busy, "plugdev", 0664, {kelv, brltty})}), 0, false,
                      Cause::busy, Fix::none, true, false},
        DiagnosisCase{"HeldByAnUnseenProcess",
                      bus({reader(Access::busy, "plugdev", 0664, {}, true)}), 0, false, Cause::busy,
                      Fix::none, false, false},
        DiagnosisCase{"FreeNowButHolderSeen",
                      bus({reader(Access::unknown, "plugdev", 0664, {kelv})}), 0, false,
                      Cause::busy, Fix::none, false, false},
        DiagnosisCase{"UnansweredAndNobodyHoldsIt", bus({reader(Access::unknown)}), 0, false,
                      Cause::open_failed, Fix::none, false, false},
        DiagnosisCase{"FreeNowAndNobodyHoldsIt", bus({reader(Access::yes)}), 0, false,
                      Cause::open_failed, Fix::none, false, false},
        DiagnosisCase{"SecondOfTwoChosen",
                      bus({reader(Access::yes), reader(Access::denied, "root", 0600)}), 1, true,
                      Cause::denied, Fix::install_rule, false, true},
        DiagnosisCase{"FirstOfTwoDenied",
                      bus({reader(Access::denied, "plugdev", 0664), reader(Access::yes)}), 0, false,
                      Cause::denied, Fix::join_group, false, true},
        DiagnosisCase{"ChosenReaderGone", bus({reader(Access::yes)}), -1, true, Cause::gone,
                      Fix::none, false, false},
        DiagnosisCase{"ChosenIndexPastTheEnd", bus({reader(Access::yes)}), 3, true, Cause::gone,
                      Fix::none, false, false}),
    [](const ::testing::TestParamInfo<DiagnosisCase>& i) { return std::string(i.param.name); });

struct SelectCase {
    const char* name;
    std::string selection;
    int found;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class FindReader : public ::testing::TestWithParam<SelectCase> {};

TEST_P(FindReader, SerialFirstThenIndex) {
    Survey s = bus({reader(Access::yes), reader(Access::yes), reader(Access::yes)});
    s.readers[0].serial = "A6008isP";
    s.readers[1].serial = "2"; // a serial that reads as an index of another reader
    s.readers[2].serial = "";
    EXPECT_EQ(readers::find_reader(s, GetParam().selection), GetParam().found);
}

// The text 2 is both the serial of reader 1 and the index of reader 2, and the serial wins. An
// empty selection matches nothing, not even reader 2 with its empty serial. An index must be the
// whole text, so 0x fails, and a number too large for 64 bits is turned down rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Selections, FindReader,
    ::testing::Values(SelectCase{"Serial", "A6008isP", 0},
                      SelectCase{"SerialIsCaseExact", "a6008isp", -1}, SelectCase{"Index", "0", 0},
                      SelectCase{"OtherIndex", "1", 1}, SelectCase{"NumericSerialWins", "2", 1},
                      SelectCase{"IndexPastTheEnd", "3", -1}, SelectCase{"Negative", "-1", -1},
                      SelectCase{"Empty", "", -1}, SelectCase{"Huge", "99999999999999999999", -1},
                      SelectCase{"Trailing", "0x", -1}),
    [](const ::testing::TestParamInfo<SelectCase>& i) { return std::string(i.param.name); });

} // namespace
