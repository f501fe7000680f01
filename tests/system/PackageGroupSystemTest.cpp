// The package's group and polkit rule through install, reinstall, removal and purge, whatever
// the system was like before: a group of that name already there with its members, polkit or
// logind not running. The package goes in and out cleanly each time, and nothing of the group
// is lost.

#include "InstalledPackage.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>
#include <string>

namespace orvanta::test {
namespace {

constexpr uid_t bob = 4343;
const std::string rule = "/usr/share/polkit-1/rules.d/orvanta.rules";

/// What the system was like when the package came; a shell command run as root before.
struct Situation {
    const char* name;
    const char* before;
};

void PrintTo(const Situation& value, std::ostream* out) {
    *out << value.name;
}

const Situation situations[] = {
    {"Fresh", "true"},
    {"GroupThereWithMembers", "addgroup --system --quiet orvanta && adduser --quiet bob orvanta"},
    {"PolkitNotRunning", "systemctl mask --runtime --now polkit.service"},
    {"LogindNotRunning", "systemctl mask --runtime --now systemd-logind.service"},
};

class PackageGroupSystemTest : public PackageSystemTest,
                               public ::testing::WithParamInterface<Situation> {
protected:
    std::string group() const { return container->run({"getent", "group", "orvanta"}).out; }
};

TEST_P(PackageGroupSystemTest, TheGroupIsMadeOnceAndKeptWithItsMembers) {
    container->addUser("bob", bob);
    container->check({"/bin/sh", "-c", GetParam().before});
    const std::string before = group();

    auto installed = installPackage();
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string made = group();
    if (before.empty()) {
        // A system group, with nobody in it until an administrator adds someone.
        ASSERT_EQ(made.rfind("orvanta:x:", 0), 0u) << made;
        EXPECT_LT(std::stoi(made.substr(10)), 1000) << made;
        EXPECT_EQ(made.substr(made.rfind(':')), ":\n") << made;
    } else {
        EXPECT_EQ(made, before);
    }
    EXPECT_EQ(container->readFile(rule), fileText(ORVANTA_SYSTEST_POLKIT_RULE).value_or("?"));

    auto again = packageCommand(
        {"apt-get", "install", "--reinstall", "-y", "--no-install-recommends", packageInside()});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(group(), made);

    auto removed = packageCommand({"apt-get", "remove", "-y", "orvanta"});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    auto purged = packageCommand({"apt-get", "purge", "-y", "orvanta"});
    ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
    EXPECT_FALSE(fileExists(*container, rule));
    // Purge keeps the group: its members are the administrator's choice.
    EXPECT_EQ(group(), made);
}

INSTANTIATE_TEST_SUITE_P(Situations, PackageGroupSystemTest, ::testing::ValuesIn(situations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanta::test
