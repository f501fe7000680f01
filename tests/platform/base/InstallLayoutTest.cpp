/*
 * Checks that a program can find another one from its own directory and the layout, with no fixed
 * prefix. Each case gives the folder the caller sits in and the folder wanted; the expected path
 * is the caller's directory with the first folder taken off and the second put on, followed by the
 * program's name. The cases vary how many levels the caller's folder spans, from none to three.
 */
#include "platform/base/InstallLayout.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

struct Case {
    const char* name;
    InstallLayout layout;
    // What is left once the layout's folder for `from` is taken off is the prefix:
    // "/stage/usr/bin" with "usr/bin" leaves "/stage", and "." takes nothing off.
    const char* fromDirectory;
    InstallFolder from;
    InstallFolder to;
    const char* expected;
};

TEST(InstallLayout, LocatesAProgramFromAnotherFolderOfTheLayout) {
    const InstallLayout usual{"bin", "sbin", "libexec/orvanta"};
    // The last folder is three levels deep, so the way back to a tool climbs from
    // /usr/lib/x86_64-linux-gnu/orvanta to /usr.
    const InstallLayout multiarch{"bin", "sbin", "lib/x86_64-linux-gnu/orvanta"};
    // "bin/" has to count as one level, like "bin"; counted as two it would lead from /usr/bin to
    // / instead of /usr.
    const Case cases[] = {
        {.name = "tool to stand-in",
         .layout = usual,
         .fromDirectory = "/usr/bin",
         .from = InstallFolder::bin,
         .to = InstallFolder::libexec,
         .expected = "/usr/libexec/orvanta/open"},
        {.name = "daemon to stand-in",
         .layout = usual,
         .fromDirectory = "/usr/local/sbin",
         .from = InstallFolder::sbin,
         .to = InstallFolder::libexec,
         .expected = "/usr/local/libexec/orvanta/open"},
        {.name = "multiarch",
         .layout = multiarch,
         .fromDirectory = "/usr/bin",
         .from = InstallFolder::bin,
         .to = InstallFolder::libexec,
         .expected = "/usr/lib/x86_64-linux-gnu/orvanta/open"},
        {.name = "stand-in back to a tool",
         .layout = multiarch,
         .fromDirectory = "/usr/lib/x86_64-linux-gnu/orvanta",
         .from = InstallFolder::libexec,
         .to = InstallFolder::bin,
         .expected = "/usr/bin/open"},
        {.name = "deeper program folder",
         .layout = {"usr/bin", "usr/sbin", "usr/libexec/orvanta"},
         .fromDirectory = "/stage/usr/bin",
         .from = InstallFolder::bin,
         .to = InstallFolder::libexec,
         .expected = "/stage/usr/libexec/orvanta/open"},
        {.name = "programs in the prefix itself",
         .layout = {".", "sbin", "libexec/orvanta"},
         .fromDirectory = "/opt/orvanta",
         .from = InstallFolder::bin,
         .to = InstallFolder::libexec,
         .expected = "/opt/orvanta/libexec/orvanta/open"},
        {.name = "a trailing slash is no folder",
         .layout = {"bin/", "sbin", "libexec/orvanta"},
         .fromDirectory = "/usr/bin",
         .from = InstallFolder::bin,
         .to = InstallFolder::libexec,
         .expected = "/usr/libexec/orvanta/open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layout.locate(c.fromDirectory, c.from, c.to, "open"), c.expected);
    }
}

} // namespace
} // namespace orvanta
