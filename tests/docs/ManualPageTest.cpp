/*
 * Formats the manual pages with groff and checks that this raises no warnings and that the pages
 * contain given texts. SetUp finds groff and skips the test where it is missing; a text check then
 * goes through expectMentions, which has rendered turn the page into one plain string and searches
 * that. Page and wanted text both pass through collapseBlanks, so filling and indentation do not
 * count. The wanted texts are fixed lists, except that one test also takes usage lines from the
 * built orvantactl, so a reworded message has to change in the page and here.
 */
#include "tests/support/ProgramLookup.h"
#include "tests/support/ProgramRun.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace orvanta {
namespace {

using test::runProgram;

// The macro has to expand to a string literal, because it is joined to "/man/" at compile time.
// Page names are appended directly, so the closing slash must stay.
const std::string manDir = ORVANTA_TEST_SOURCE_DIR "/man/";

/// Runs of blanks and line breaks become one blank, so a text matches however groff filled it.
std::string collapseBlanks(const std::string& text) {
    // A blank is added only after a non-blank character, which drops leading blanks and shortens
    // runs: " a \n\tb " becomes "a b". An empty or all-blank text gives an empty string.
    std::string result;
    for (char c : text) {
        // Comparing single bytes is enough for UTF-8, because the bytes of a multi-byte character
        // are above 0x7F and are copied as they are. A no-break space is therefore not a blank
        // here.
        bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank) {
            result += c;
        } else if (!result.empty() && result.back() != ' ') {
            result += ' ';
        }
    }
    if (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result;
}

class ManualPage : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running, so the bodies use groff
        // without a check of their own.
        auto found = test::findOnPath("groff");
        if (!found) {
            GTEST_SKIP() << "groff is not installed, so the manual pages cannot be formatted";
        }
        groff = *found;
    }

    /// The page as a reader sees it: plain text without emphasis, on lines long enough that
    /// nothing is hyphenated, with its blanks collapsed.
    std::string rendered(const std::string& page) {
        // The -P options go to groff's terminal output driver: -c selects overstriking instead of
        // escape sequences, and -b, -u and -o then turn the overstriking off. Without them, escape
        // sequences or backspaces could split the words searched for. LL sets the line length and
        // HY=0 turns hyphenation off. The first list element is the program's own argv[0].
        auto result = runProgram(groff, {"groff", "-man", "-Tutf8", "-rLL=2000n", "-rHY=0", "-P-c",
                                         "-P-b", "-P-u", "-P-o", manDir + page});
        EXPECT_EQ(result.status, 0) << result.err;
        return collapseBlanks(result.out);
    }

    void expectMentions(const std::string& page, const std::vector<std::string>& texts) {
        // The page is formatted once for the whole list, and EXPECT lets the loop go on, so one
        // run names every text that is missing.
        std::string text = rendered(page);
        for (const auto& wanted : texts) {
            // The search is for a substring and respects case. With blanks collapsed on both
            // sides, a wanted text may run from a tag into its description, as "0 Success." can.
            EXPECT_NE(text.find(collapseBlanks(wanted)), std::string::npos)
                << page << " does not mention: " << wanted;
        }
    }

    std::string groff;
};

TEST_F(ManualPage, FormatsWithoutWarnings) {
    for (const char* page :
         {"orvantactl.1", "orvanta-app.1", "OrvantaClosedLidHelper.8", "VelmoraRunner.1"}) {
        SCOPED_TRACE(page);
        // -ww turns on all of groff's warnings and -z drops the formatted output. A warning does
        // not by itself make groff fail, so the error output is checked besides the status.
        auto result = runProgram(groff, {"groff", "-ww", "-man", "-Tutf8", "-z", manDir + page});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(ManualPage, OrvantactlDocumentsEveryCommandOptionMessageAndReportKey) {
    // Neighbouring literals without a comma form one text, such as the start line with its
    // --display option. A comma forgotten between two entries would join them into a text the page
    // is not meant to contain. Letters as in "Mm Ss" are searched for literally, as placeholders.
    expectMentions("orvantactl.1",
                   {
                       // Every line of the usage text.
                       "orvantactl start [--minutes 1...1440 | --indefinite] [--profile PROFILE] "
                       "[--display on|off]",
                       "orvantactl stop",
                       "orvantactl toggle",
                       "orvantactl extend MINUTES",
                       "orvantactl status [--json]",
                       "orvantactl lease acquire --name NAME [--ttl 24h]",
                       "orvantactl lease release ID",
                       "orvantactl lease list [--json]",
                       "orvantactl run [--name NAME] [--ttl 24h] -- COMMAND [ARGUMENTS...]",
                       "orvantactl open",
                       "help, --help, -h",
                       "custom, presentation, download or work",
                       // What the tool prints.
                       "Orvanta is not running.",
                       "Orvanta is running. Normal sleep is allowed.",
                       "Orvanta is keeping this Mac awake for another Mm Ss.",
                       "active but paused",
                       "Orvanta is keeping this Mac awake indefinitely.",
                       "No active wake leases.",
                       "Unknown command:",
                       "Unknown option:",
                       "Unknown lease action:",
                       "--minutes must be between 1 and 1440.",
                       "Unknown profile.",
                       "--display must be on or off.",
                       "extend requires a value between 1 and 1440 minutes.",
                       "lease acquire requires --name.",
                       "--name requires 1 to 80 characters.",
                       "--ttl accepts 60s through 24h.",
                       "run requires -- before the command.",
                       "run requires a command.",
                       "Orvanta could not be opened. Install and launch the app once, then try "
                       "again.",
                       "Orvanta did not answer within five seconds.",
                       "Orvanta returned no lease identifier.",
                       // Keys of the status and lease reports.
                       "appRunning",
                       "preventingSleep",
                       "automatic",
                       "keepDisplayOn",
                       "profile",
                       "reasons",
                       "startedAt",
                       "deadline",
                       "remainingSeconds",
                       "pauseReason",
                       "expiresAt",
                       "ownerProcessIdentifier",
                       // Exit statuses and files.
                       "0 Success.",
                       "1 Any other error",
                       "2 A usage error",
                       "128 plus the signal number",
                       "~/Library/Preferences/com.kestrova.orvanta.plist",
                       "externalSessionStatus",
                       "externalWakeLeases",
                       "externalCommandReceipt",
                   });
}

TEST_F(ManualPage, OrvantactlUsageOfTheBuiltToolIsDocumented) {
    if (!std::filesystem::exists(test::binPath("orvantactl"))) {
        GTEST_SKIP() << "orvantactl is not built in this tree";
    }
    auto help = runProgram(test::binPath("orvantactl"), {"orvantactl", "help"});
    ASSERT_EQ(help.status, 0) << help.err;
    std::string page = rendered("orvantactl.1");
    std::istringstream lines(help.out);
    std::string line;
    int commandLines = 0;
    while (std::getline(lines, line)) {
        std::string usage = collapseBlanks(line);
        // rfind with position 0 can match only at the start of the line, so lines that merely
        // mention the tool are skipped. Collapsing has already dropped the indentation: "
        // orvantactl stop" passes as "orvantactl stop".
        if (usage.rfind("orvantactl ", 0) != 0) {
            continue;
        }
        ++commandLines;
        EXPECT_NE(page.find(usage), std::string::npos) << "not in orvantactl.1: " << usage;
    }
    // Without this count the test would pass with nothing compared if no line of the help text
    // began with the tool's name.
    EXPECT_GT(commandLines, 0) << help.out;
}

TEST_F(ManualPage, HelperDocumentsStartSocketAdmissionRepliesRecoveryAndLog) {
    // Exit statuses are listed with the words that follow them, as in "1 not started as root",
    // since a bare digit would match almost anywhere in the page.
    expectMentions("OrvantaClosedLidHelper.8",
                   {
                       "OrvantaClosedLidHelper.service",
                       "launchd",
                       "/run/orvanta/com.kestrova.orvanta.closedlid-helper",
                       "effective user id is not 0",
                       "owned by root and not writable by group or others",
                       "owner name Orvanta and type 1",
                       "com.kestrova.orvanta",
                       "KESTROVA42",
                       "renew",
                       "release",
                       "0, 10, 20, 30, 40 or 50",
                       "never more than 20 seconds",
                       "active",
                       "ready",
                       "conflict",
                       "unavailable",
                       "invalidRequest",
                       "power",
                       "thermal",
                       "restoreFailed",
                       "/var/lib/orvanta/ClosedLid/restore-sleep",
                       "orvanta-restore-sleep-v1",
                       "libexec/orvanta/pmset",
                       "pmset -a disablesleep 1",
                       "/var/lib/orvanta-power/power-settings",
                       "/run/systemd/logind.conf.d/orvanta-power.conf",
                       "/run/orvanta-power/sleep-masks",
                       "Orvanta closed-lid recovery will retry.",
                       "Orvanta closed-lid release will retry.",
                       "Orvanta closed-lid shutdown restoration will retry.",
                       "Orvanta closed-lid helper must run through launchd.",
                       "Orvanta closed-lid helper initialization failed.",
                       "SIGTERM, SIGINT",
                       "0 stopped by SIGTERM or SIGINT after sleep was restored.",
                       "1 not started as root",
                       "every 2 seconds",
                   });
}

TEST_F(ManualPage, AppDocumentsItsSocketLogUnitSignalsAndStatuses) {
    // SIGTERM and SIGHUP are expected to end in status 0, but SIGINT in 130, which is 128 plus
    // signal number 2.
    expectMentions("orvanta-app.1", {
                                        "orvanta-app --help",
                                        "~/Library/Application Support/Orvanta/url-handler.socket",
                                        "~/Library/Preferences/com.kestrova.orvanta.plist",
                                        "~/Library/Logs/Orvanta/orvanta-app.log",
                                        "orvanta-app.service",
                                        "SIGTERM, SIGHUP Stop in order",
                                        "SIGINT The same orderly stop, with exit status 130",
                                        "0 Stopped by SIGTERM or SIGHUP",
                                        "1 A wrong use",
                                        "HOME missing or relative",
                                        "130 Stopped by SIGINT.",
                                        "systemd-inhibit --list",
                                        "active and paused, with the reason",
                                    });
}

TEST_F(ManualPage, RunnerDocumentsItsStatusesAndMessages) {
    expectMentions("VelmoraRunner.1", {
                                          "VelmoraRunner /ABSOLUTE/PATH [ARGUMENTS...]",
                                          "64 No argument was given",
                                          "71 The process could not become the leader",
                                          "setpgid:",
                                          "127 The program could not be run",
                                          "execv:",
                                          "execv: No such file or directory",
                                          "never searched",
                                      });
}

} // namespace
} // namespace orvanta
