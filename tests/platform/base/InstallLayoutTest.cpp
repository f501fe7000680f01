#include "platform/base/InstallLayout.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

struct Case {
    const char* name;
    InstallLayout layout;
    const char* fromDirectory;
    InstallFolder from;
    InstallFolder to;
    const char* expected;
};

TEST(InstallLayout, LocatesAProgramFromAnotherFolderOfTheLayout) {
    const InstallLayout usual{"bin", "sbin", "libexec/orvanta"};
    const InstallLayout multiarch{"bin", "sbin", "lib/x86_64-linux-gnu/orvanta"};
    const Case cases[] = {
        {"tool to stand-in", usual, "/usr/bin", InstallFolder::bin, InstallFolder::libexec,
         "/usr/libexec/orvanta/open"},
        {"daemon to stand-in", usual, "/usr/local/sbin", InstallFolder::sbin,
         InstallFolder::libexec, "/usr/local/libexec/orvanta/open"},
        {"multiarch", multiarch, "/usr/bin", InstallFolder::bin, InstallFolder::libexec,
         "/usr/lib/x86_64-linux-gnu/orvanta/open"},
        {"stand-in back to a tool", multiarch, "/usr/lib/x86_64-linux-gnu/orvanta",
         InstallFolder::libexec, InstallFolder::bin, "/usr/bin/open"},
        {"deeper program folder",
         {"usr/bin", "usr/sbin", "usr/libexec/orvanta"},
         "/stage/usr/bin",
         InstallFolder::bin,
         InstallFolder::libexec,
         "/stage/usr/libexec/orvanta/open"},
        {"programs in the prefix itself",
         {".", "sbin", "libexec/orvanta"},
         "/opt/orvanta",
         InstallFolder::bin,
         InstallFolder::libexec,
         "/opt/orvanta/libexec/orvanta/open"},
        {"a trailing slash is no folder",
         {"bin/", "sbin", "libexec/orvanta"},
         "/usr/bin",
         InstallFolder::bin,
         InstallFolder::libexec,
         "/usr/libexec/orvanta/open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layout.locate(c.fromDirectory, c.from, c.to, "open"), c.expected);
    }
}

} // namespace
} // namespace orvanta
