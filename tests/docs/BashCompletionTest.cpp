/*
 * Runs the bash completion script in a real bash and checks the replies it produces. The fixture
 * builds a temporary search path with a small orvantactl script that prints a lease report.
 * `complete` then starts bash with a driver that sources the completion, sets the completion
 * variables and prints COMPREPLY, and the tests compare that output exactly.
 */
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const std::string script = ORVANTA_TEST_SOURCE_DIR "/completions/orvantactl.bash";

// Sources the completion in a bare bash (no bash-completion helpers), sets the words of the
// command line from its arguments with the cursor on the last one, and prints COMPREPLY one
// entry a line.
const std::string driver = R"sh(source "$1" || exit 1
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_orvantactl
((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
exit 0)sh";

// The first name contains an escaped "id" pair that must not be taken for an identifier, and the
// third identifier is a command substitution that would run if the shell expanded it.
const std::string leaseReport = R"json([
  {
    "expiresAt": "2025-03-01T14:07:09Z",
    "id": "5D1C0A4E-3B2A-4C11-8F00-00000000AA01",
    "name": "\"id\": \"NOT-AN-ID\"",
    "remainingSeconds": 30
  },
  {
    "expiresAt": "2025-03-01T14:07:09Z",
    "id": "9A9A0A4E-3B2A-4C11-8F00-00000000AA02",
    "name": "backup",
    "ownerProcessIdentifier": 42,
    "remainingSeconds": 60
  },
  {
    "expiresAt": "2025-03-01T14:07:09Z",
    "id": "$(leave_marker)",
                  "name" : "odd", "remainingSeconds" : 90
}
]
)json";

void writeExecutable(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the script is started. Opening truncates, so a second call for the same path replaces the
    // earlier text.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

class BashCompletion : public ::testing::Test {
protected:
    BashCompletion() : bin(dir.path() / "bin"), marker(dir.path() / "marker") {
        fs::create_directory(bin);
        answerLeaseList(leaseReport);
        // A command that only the search path knows, for completing after "run ... --".
        writeExecutable(bin / "velmora-tool", "#!/bin/sh\n");
    }

    /// Puts an orvantactl first on the search path that prints `report` for
    /// "lease list --json" and refuses everything else.
    void answerLeaseList(const std::string& report) {
        std::ofstream(dir.path() / "report.json") << report;
        // `$*` joins the arguments with spaces, so just this exact request reaches `cat`; a
        // different one exits with 2 and prints nothing.
        writeExecutable(bin / "orvantactl", "#!/bin/sh\n"
                                            "[ \"$*\" = 'lease list --json' ] || exit 2\n"
                                            "cat '" +
                                                (dir.path() / "report.json").string() + "'\n");
    }

    test::ProgramResult complete(const std::vector<std::string>& words) {
        // After `-c` and its command text, bash takes the next argument as `$0` and the one after
        // as `$1`. The later "bash" fills `$0`, so the script path becomes the `$1` that the
        // driver sources. The words follow: with {"orvantactl", "st"}, COMP_CWORD is 2 - 1 = 1.
        std::vector<std::string> args = {"bash", "--norc", "--noprofile", "-c",
                                         driver, "bash",   script};
        args.insert(args.end(), words.begin(), words.end());
        test::ProgramOptions options;
        // `bin` comes first so that its orvantactl is found before an installed one; the system
        // directories stay for tools such as `cat`.
        options.env["PATH"] = bin.string() + ":/usr/bin:/bin";
        // Anything that expanded a lease identifier would run this function.
        options.env["BASH_FUNC_leave_marker%%"] = "() { : > '" + marker.string() + "'; }";
        return test::runProgram("/bin/bash", args, options);
    }

    // Declared before `bin` and `marker`, whose initial values are built from its path; members
    // are initialized in declaration order.
    test::TempDir dir;
    fs::path bin;
    fs::path marker;
};

TEST_F(BashCompletion, RegistersTheCompletionFunction) {
    auto result =
        test::runProgram("/bin/bash", {"bash", "--norc", "--noprofile", "-c",
                                       "source \"$1\" && complete -p orvantactl", "bash", script});
    EXPECT_EQ(result.out, "complete -F _orvantactl orvantactl\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(BashCompletion, CompletesCommandsOptionsAndValues) {
    struct Case {
        // The last word is the one being completed; an empty one stands for a cursor after a
        // space.
        std::vector<std::string> words;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {{"orvantactl", ""}, "start\nstop\ntoggle\nextend\nstatus\nlease\nrun\nopen\nhelp\n"},
        {{"orvantactl", "st"}, "start\nstop\nstatus\n"},
        {{"orvantactl", "-"}, "--help\n-h\n"},
        {{"orvantactl", "frob", ""}, ""},
        {{"orvantactl", "start", ""}, "--minutes\n--indefinite\n--profile\n--display\n"},
        {{"orvantactl", "start", "--minutes", "30", "--p"}, "--profile\n"},
        {{"orvantactl", "start", "--profile", ""}, "custom\npresentation\ndownload\nwork\n"},
        {{"orvantactl", "start", "--profile", "d"}, "download\n"},
        {{"orvantactl", "start", "--display", ""}, "on\noff\n"},
        {{"orvantactl", "start", "--minutes", ""}, ""},
        {{"orvantactl", "extend", ""}, ""},
        {{"orvantactl", "stop", ""}, ""},
        {{"orvantactl", "status", ""}, "--json\n"},
        {{"orvantactl", "status", "--json", ""}, ""},
        {{"orvantactl", "lease", ""}, "acquire\nrelease\nlist\n"},
        {{"orvantactl", "lease", "acquire", ""}, "--name\n--ttl\n"},
        {{"orvantactl", "lease", "acquire", "--name", ""}, ""},
        {{"orvantactl", "lease", "acquire", "--ttl", "1h", "--n"}, "--name\n"},
        {{"orvantactl", "lease", "list", ""}, "--json\n"},
        {{"orvantactl", "run", ""}, "--name\n--ttl\n--\n"},
        {{"orvantactl", "run", "--ttl", ""}, ""},
        // "--" right after --name is the lease's name, not the separator.
        {{"orvantactl", "run", "--name", "--", ""}, "--name\n--ttl\n--\n"},
        {{"orvantactl", "run", "--name", "x", "--ttl", "1h", "--", "velm"}, "velmora-tool\n"},
        {{"orvantactl", "run", "--", "velmora-tool", "--na"}, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& word : c.words) {
            line += "[" + word + "]";
        }
        SCOPED_TRACE(line);
        auto result = complete(c.words);
        // Compares order and line ends too. An empty reply means no output at all, because the
        // driver prints only when COMPREPLY has entries.
        EXPECT_EQ(result.out, c.reply);
        EXPECT_EQ(result.err, "");
        // The driver leaves with 1 if the script cannot be sourced and otherwise ends in `exit 0`,
        // so this checks loading, not whether a word matched.
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(BashCompletion, OffersLeaseIdentifiersFromTheLeaseReportWithoutExpandingThem) {
    auto all = complete({"orvantactl", "lease", "release", ""});
    // The third identifier comes back with backslashes before `$`, `(` and `)`, so that it stays
    // literal text when placed on a command line. NOT-AN-ID is absent because it sits inside a
    // name.
    EXPECT_EQ(all.out, "5D1C0A4E-3B2A-4C11-8F00-00000000AA01\n"
                       "9A9A0A4E-3B2A-4C11-8F00-00000000AA02\n"
                       "\\$\\(leave_marker\\)\n");
    EXPECT_EQ(all.err, "");
    EXPECT_FALSE(fs::exists(marker)) << "a lease identifier was expanded by the shell";

    auto some = complete({"orvantactl", "lease", "release", "9A"});
    EXPECT_EQ(some.out, "9A9A0A4E-3B2A-4C11-8F00-00000000AA02\n");

    // Only the one identifier word is completed.
    auto after = complete({"orvantactl", "lease", "release", "9A9A0A4E", ""});
    EXPECT_EQ(after.out, "");
}

TEST_F(BashCompletion, OffersNoLeaseIdentifiersWhenTheReportHasNone) {
    // The orvantactl script still prints these texts and succeeds, so an empty reply has to come
    // from the completion finding no usable identifier line. The last report covers a missing
    // closing quote, a number and a value with a blank in it.
    const std::vector<std::string> reports = {
        "[]\n",
        "",
        "Orvanta is not running.\n",
        R"([{"id": "ONE-LINE-DOCUMENTS-ARE-NOT-READ", "name": "x"}])"
        "\n",
        "  \"id\": \"unterminated\n  \"id\": 42,\n  \"id\": \"has blank\",\n",
    };
    for (const auto& report : reports) {
        SCOPED_TRACE(report);
        answerLeaseList(report);
        auto result = complete({"orvantactl", "lease", "release", ""});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

} // namespace
} // namespace orvanta
