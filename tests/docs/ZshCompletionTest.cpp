/*
 * Has zsh parse the orvantactl completion script without running it (-n) or the user's startup
 * files (-f), expecting no output and status 0; skips where zsh is missing.
 */
#include "tests/support/ProgramLookup.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(ZshCompletion, ScriptParses) {
    auto zsh = test::findOnPath("zsh");
    if (!zsh) {
        GTEST_SKIP() << "zsh is not installed, so the zsh completion cannot be checked";
    }
    auto result = test::runProgram(
        *zsh, {"zsh", "-f", "-n", ORVANTA_TEST_SOURCE_DIR "/completions/_orvantactl"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

} // namespace
} // namespace orvanta
