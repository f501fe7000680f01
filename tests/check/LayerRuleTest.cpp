// The layer rule of scripts/check (scripts/lib/layers.sh) run over small trees of its own, one a
// case: each spelling the compiler takes for an include is judged, and a file git does not
// track yet is judged as well.
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// The macro is a string literal joined to the path at compile time. The script thus comes from the
// source tree, although the shell that reads it runs inside a case's own folder.
const std::string layers = ORVANTA_TEST_SOURCE_DIR "/scripts/lib/layers.sh";

/// Headers that every case's tree has, tracked: two facilities, a program, the tests' support
/// and a header the build makes from its .in file.
const Files headers = {
    {"src/platform/base/Uuid.h", "#pragma once\n"},
    {"src/platform/base/Made.h.in", "#pragma once\n"},
    {"src/platform/text/Utf8.h", "#pragma once\n#include \"platform/base/Uuid.h\"\n"},
    {"src/cli/Usage.h", "#pragma once\n#include \"platform/text/Utf8.h\"\n"},
    {"tests/support/FileText.h", "#pragma once\n"},
};

// One tree and the exact text the rule must print for it. The text is compared whole, so order,
// line numbers and wording all count, and an empty string means that nothing may be reported.
struct Case {
    const char* what;
    Files tracked;
    Files untracked;
    std::string findings;
};

// Creates the missing parent folders first, because opening a stream for writing does not make
// them. A file already at that path is replaced.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The first element names the program, and the whole list, that element included, is handed on.
// The list must therefore not be empty.
test::ProgramResult run(const std::vector<std::string>& args, const fs::path& folder) {
    test::ProgramOptions options;
    options.workingDirectory = folder.string();
    return test::runProgram(args.front(), args, options);
}

/// The findings of the layer rule in a git repository at `folder`, as scripts/check prints them.
std::string findings(const fs::path& folder) {
    // With bash -c, the first word after the script text becomes $0. The path is thus never
    // spliced into the script, and blanks in it need no escaping. The && keeps layer_findings from
    // running when the script cannot be read in.
    const auto result = run({"/bin/bash", "-c", ". \"$0\" && layer_findings", layers}, folder);
    // Status 0 is expected for trees with findings too: the rule reports through its output, not
    // through its exit status. Anything on the error stream fails the test even when the findings
    // are right.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    return result.out;
}

/// A repository holding `headers` and the case's files, tracked or not.
void makeTree(const fs::path& folder, const Files& tracked, const Files& untracked) {
    // ASSERT_EQ can only be used in a function that returns void, which is why the tree is built
    // here and not returned.
    ASSERT_EQ(run({"/usr/bin/git", "init", "-q", "."}, folder).status, 0);
    // Written ahead of the case's files, so a case that names one of these paths would replace the
    // shared header.
    for (const auto& [path, text] : headers) {
        write(folder / path, text);
    }
    for (const auto& [path, text] : tracked) {
        write(folder / path, text);
    }
    // Staging is enough to make the files tracked; nothing is committed. Order matters: what is
    // written below stays untracked, and a case's .gitignore is already in place by then.
    ASSERT_EQ(run({"/usr/bin/git", "add", "-A", "."}, folder).status, 0);
    for (const auto& [path, text] : untracked) {
        write(folder / path, text);
    }
}

// The layer named in a finding follows from the file's path: src/platform/base/Up.cpp belongs to
// platform/base, src/standins/app/App.cpp to standins/app and src/closedlid/Core.cpp to closedlid.
// One include can give two findings, as <cli/Usage.h> in closedlid does, once for its brackets and
// once for its direction. Made.h exists only as Made.h.in, yet including it from its own folder
// must pass.
TEST(LayerRule, JudgesEverySpellingOfAnIncludeAndEveryFileGitWouldAdd) {
    const std::vector<Case> cases = {
        {"includes that point down, by path and by bare name, and the system's headers",
         {{"src/platform/text/Utf8.cpp",
           "#include \"Utf8.h\"\n#include \"platform/base/Uuid.h\"\n#include <string>\n"},
          {"src/platform/base/Made.cpp", "#include \"Made.h\"\n"},
          {"src/cli/main.cpp", "#include \"Usage.h\"\n#include \"platform/text/Utf8.h\"\n"}},
         {},
         ""},
        {"one that points up",
         {{"src/platform/base/Up.cpp", "#include \"platform/text/Utf8.h\"\n"}},
         {},
         "src/platform/base/Up.cpp:1: platform/base may not include platform/text/Utf8.h "
         "[layers]\n"},
        {"blanks around the # and %: for it",
         {{"src/closedlid/Core.cpp", "#  include \"platform/base/Uuid.h\"\n"
                                     "\t#\tinclude \"cli/Usage.h\"\n"
                                     "%:include \"platform/text/Utf8.h\"\n"}},
         {},
         "src/closedlid/Core.cpp:1: closedlid may not include platform/base/Uuid.h [layers]\n"
         "src/closedlid/Core.cpp:2: closedlid may not include cli/Usage.h [layers]\n"
         "src/closedlid/Core.cpp:3: closedlid may not include platform/text/Utf8.h [layers]\n"},
        {"comments in and before the directive, a continued line, #include_next and #import",
         {{"src/closedlid/Core.cpp", "#/* a */include /* b */ \"cli/Usage.h\"\n"
                                     "/* one\n   */ #include \"cli/Usage.h\"\n"
                                     "#inc\\\nlude \"cli/Usage.h\"\n"
                                     "#include_next \"cli/Usage.h\"\n"
                                     "#import \"cli/Usage.h\"\n"}},
         {},
         "src/closedlid/Core.cpp:1: closedlid may not include cli/Usage.h [layers]\n"
         "src/closedlid/Core.cpp:3: closedlid may not include cli/Usage.h [layers]\n"
         "src/closedlid/Core.cpp:4: closedlid may not include cli/Usage.h [layers]\n"
         "src/closedlid/Core.cpp:6: closedlid may not include cli/Usage.h [layers]\n"
         "src/closedlid/Core.cpp:7: closedlid may not include cli/Usage.h [layers]\n"},
        {"the tree's own headers in angle brackets, whichever way they point",
         {{"src/cli/main.cpp", "#include <platform/base/Uuid.h>\n#include <string>\n"},
          {"src/closedlid/Core.cpp", "#include <cli/Usage.h>\n"}},
         {},
         "src/cli/main.cpp:1: the tree's own header platform/base/Uuid.h is included in angle "
         "brackets; write #include \"platform/base/Uuid.h\" [layers]\n"
         "src/closedlid/Core.cpp:1: the tree's own header cli/Usage.h is included in angle "
         "brackets; write #include \"cli/Usage.h\" [layers]\n"
         "src/closedlid/Core.cpp:1: closedlid may not include cli/Usage.h [layers]\n"},
        {"a path that climbs out of a folder it may include, or out of src/",
         {{"src/closedlid/Core.cpp", "#include \"../cli/Usage.h\"\n"},
          {"src/standins/app/App.cpp", "#include \"platform/../cli/Usage.h\"\n"
                                       "#include \"../../../tests/support/FileText.h\"\n"
                                       "#include \"tests/support/FileText.h\"\n"}},
         {},
         "src/closedlid/Core.cpp:1: closedlid may not include ../cli/Usage.h [layers]\n"
         "src/standins/app/App.cpp:1: standins/app may not include platform/../cli/Usage.h "
         "[layers]\n"
         "src/standins/app/App.cpp:2: standins/app may not include "
         "../../../tests/support/FileText.h [layers]\n"
         "src/standins/app/App.cpp:3: standins/app may not include tests/support/FileText.h "
         "[layers]\n"},
        {"a header named by a macro",
         {{"src/cli/main.cpp", "#define HEADER \"cli/Usage.h\"\n#include HEADER\n"}},
         {},
         "src/cli/main.cpp:2: an include through a macro cannot be judged; name the header "
         "[layers]\n"},
        {"the runner, which includes nothing of ours",
         {{"src/runner/main.cpp", "#include <unistd.h>\n#include \"platform/base/Uuid.h\"\n"}},
         {},
         "src/runner/main.cpp:2: runner may not include platform/base/Uuid.h [layers]\n"},
        {"files git does not track yet, of any name, but not those it ignores",
         {{".gitignore", "/src/closedlid/Ignored.cpp\n"}},
         {{"src/closedlid/New.cpp", "#include \"cli/Usage.h\"\n"},
          {"src/closedlid/New.inc", "#include \"cli/Usage.h\"\n"},
          {"src/closedlid/Ignored.cpp", "#include \"cli/Usage.h\"\n"}},
         "src/closedlid/New.cpp:1: closedlid may not include cli/Usage.h [layers]\n"
         "src/closedlid/New.inc:1: closedlid may not include cli/Usage.h [layers]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so that each case gets its own folder and its own git index.
        const test::TempDir folder;
        makeTree(folder.path(), c.tracked, c.untracked);
        EXPECT_EQ(findings(folder.path()), c.findings);
    }
}

// Gone.cpp holds an include that would be a finding if the file were still there. Its absence from
// the expected text shows that it was passed over, and the error stream check in findings()
// catches a complaint about the missing file.
TEST(LayerRule, RefusesALinkAndPassesOverAFileRemovedBeforeItsRemovalIsStaged) {
    const test::TempDir folder;
    makeTree(folder.path(), {{"src/closedlid/Gone.cpp", "#include \"cli/Usage.h\"\n"}}, {});
    // Deleted only after makeTree has staged it, so git still lists the path while there is
    // nothing left to read.
    fs::remove(folder.path() / "src/closedlid/Gone.cpp");
    // A relative target is resolved from the link's own folder, so this leads to src/cli. Usage.h
    // could then be reached under src/closedlid as well, and its path would no longer tell its
    // layer. The link is untracked and must be found all the same.
    fs::create_directory_symlink("../cli", folder.path() / "src/closedlid/cli");
    EXPECT_EQ(findings(folder.path()),
              "src/closedlid/cli: a symbolic link in src/ hides which folder a file belongs to "
              "[layers]\n");
}

} // namespace
} // namespace orvanta
