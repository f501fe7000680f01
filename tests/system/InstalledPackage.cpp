#include "InstalledPackage.h"

#include "Logind.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string packageMount = "/mnt/package";

/// What the host's own package database says of the package.
std::string hostPackageState() {
    auto result = runProgram("/usr/bin/dpkg-query",
                             {"dpkg-query", "-W", "-f=${db:Status-Status}", "orvanta"});
    return result.status == 0 ? result.out : "unknown";
}

} // namespace

SystemContainer::Options PackageSystemTest::containerOptions() const {
    SystemContainer::Options options;
    options.root = SystemContainer::Root::overlay;
    options.readOnlyBinds.emplace_back(fs::path(ORVANTA_TEST_PACKAGE).parent_path(), packageMount);
    return options;
}

std::string PackageSystemTest::packageInside() {
    return packageMount + "/" + fs::path(ORVANTA_TEST_PACKAGE).filename().string();
}

void PackageSystemTest::SetUp() {
    if (!fs::is_regular_file(ORVANTA_TEST_PACKAGE)) {
        GTEST_SKIP() << "no package at " ORVANTA_TEST_PACKAGE " (scripts/package builds it)";
    }
    ASSERT_NE(hostPackageState(), "installed") << "the host itself has the package";
    SystemContainerTest::SetUp();
    if (IsSkipped()) {
        return;
    }
    // A policy that forbids starting services (as container images carry) belongs to the host,
    // whose root this system overlays; this booted system starts its services.
    container->check({"rm", "-f", "/usr/sbin/policy-rc.d"});
}

ProgramResult PackageSystemTest::installPackage() const {
    return packageCommand({"apt-get", "install", "-y", "--no-install-recommends", packageInside()});
}

void InstalledPackageTest::SetUp() {
    PackageSystemTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    fakeLaptopPower(*container);
    container->fakeSleepStates();
    before = sleepSwitches(*container);
    ASSERT_EQ(before.canSuspend, "yes");

    auto installed = installPackage();
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ASSERT_EQ(unitProperty("ActiveState"), "active") << helperReport();
}

void PackageSystemTest::TearDown() {
    SystemContainerTest::TearDown();
    if (fs::is_regular_file(ORVANTA_TEST_PACKAGE)) {
        EXPECT_NE(hostPackageState(), "installed") << "the host got the package";
    }
}

ProgramResult PackageSystemTest::packageCommand(const std::vector<std::string>& args) const {
    SystemContainer::RunOptions slow;
    slow.timeout = 120s;
    slow.env["DEBIAN_FRONTEND"] = "noninteractive";
    return container->run(args, slow);
}

std::string InstalledPackageTest::unitProperty(const std::string& property) const {
    std::string value =
        container->run({"systemctl", "show", "--value", "-p", property, helperUnit}).out;
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

std::string InstalledPackageTest::helperReport() const {
    return "unit " + unitProperty("ActiveState") + "/" + unitProperty("SubState") + " (" +
           unitProperty("ExecMainStatus") + ")\n" + journal(*container);
}

void InstalledPackageTest::addUserWithoutServiceManager(const std::string& name, uid_t uid) const {
    container->addUser(name, uid);
    // Without a session of the user's, the package's rule lets its group take the sleep lock.
    container->check({"adduser", "--quiet", name, "orvanta"});
}

SystemContainer::RunOptions InstalledPackageTest::as(const std::string& name, uid_t uid) const {
    SystemContainer::RunOptions options;
    options.uid = uid;
    // No XDG_RUNTIME_DIR: there is no service manager of the user's to start the app.
    options.env = {{"HOME", "/home/" + name}};
    return options;
}

std::string InstalledPackageTest::processesRunning(const std::string& program) const {
    // Each process's running program, read by root from /proc; a name match would also find
    // other programs of the same name.
    return container->check(
        {"/bin/sh", "-c",
         "for exe in /proc/[0-9]*/exe; do\n"
         "  case \"$(readlink \"$exe\")\" in \"$1\" | \"$1 (deleted)\") ;; *) continue ;; esac\n"
         "  d=${exe%/exe}; echo \"$(stat -c %U \"$d\") ${d#/proc/}\"\n"
         "done | sort -k2n",
         "sh", program});
}

bool InstalledPackageTest::orvantaLockHeld() const {
    auto held = inhibitors(*container);
    return std::any_of(held.begin(), held.end(),
                       [](const Inhibitor& inhibitor) { return inhibitor.who == "Orvanta"; });
}

} // namespace orvanta::test
