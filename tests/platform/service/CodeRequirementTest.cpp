/*
 * Checks the two halves of judging a peer: turning a requirement text into an identifier and a
 * team, and comparing those with what is known of a program. Parsing accepts one fixed wording and
 * yields nothing for anything else, so no general requirement language is interpreted. Matching
 * then needs both an installed program and a note equal in both fields.
 */
#include "platform/service/CodeRequirement.h"

#include "protocol/HelperService.h"

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

TEST(CodeRequirementTest, ParsesExactlyTheShapeTheConstantsBuild) {
    EXPECT_EQ(parseCodeRequirement(ClosedLidConstants::requirement("com.kestrova.orvanta")),
              (CodeRequirement{"com.kestrova.orvanta", "KESTROVA42"}));
    // An empty identifier still has the right shape, so the parser passes it on instead of
    // treating it as a failure.
    EXPECT_EQ(parseCodeRequirement(ClosedLidConstants::requirement("")),
              (CodeRequirement{"", "KESTROVA42"}));

    const std::string good = ClosedLidConstants::requirement("com.kestrova.orvanta");
    // Near misses, each off by a little: a blank at either end, a trailing clause, a lost last
    // character, `or` for `and`, `CN` for `OU`. A parser that searched for parts instead of
    // matching the whole text would let several through.
    const std::string refused[] = {
        "",
        "anchor apple generic",
        good + " ",
        " " + good,
        good + " or true",
        good.substr(0, good.size() - 1),
        "anchor apple and identifier \"com.kestrova.orvanta\" and certificate "
        "leaf[subject.OU] = \"KESTROVA42\"",
        "anchor apple generic and identifier \"com.kestrova.orvanta\" or certificate "
        "leaf[subject.OU] = \"KESTROVA42\"",
        "anchor apple generic and identifier \"com.kestrova.orvanta\" and certificate "
        "leaf[subject.CN] = \"KESTROVA42\"",
        // a quote inside the identifier makes the text something else entirely
        ClosedLidConstants::requirement("a\"b"),
        "anchor apple generic and identifier \"com.kestrova.orvanta\" and certificate "
        "leaf[subject.OU] = \"KEST\"ROVA42\"",
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(parseCodeRequirement(text), std::nullopt) << text;
    }
}

TEST(CodeRequirementTest, NeedsAnAdministratorInstalledProgramWithTheSameIdentity) {
    const CodeRequirement requirement{"com.kestrova.orvanta", "KESTROVA42"};
    const ElfIdentityNote right{"com.kestrova.orvanta", "KESTROVA42"};
    struct Case {
        bool installed;
        std::optional<ElfIdentityNote> note;
        bool satisfied;
    };
    // One condition fails at a time. The longer and the shorter identifier show that equality is
    // needed and that a common prefix is not enough.
    const Case cases[] = {
        {true, right, true},
        {false, right, false},
        {true, std::nullopt, false},
        {true, ElfIdentityNote{"com.kestrova.orvanta", "OTHERTEAM1"}, false},
        {true, ElfIdentityNote{"com.kestrova.orvanta.evil", "KESTROVA42"}, false},
        {true, ElfIdentityNote{"com.kestrova.orvant", "KESTROVA42"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(satisfies(PeerCodeIdentity{c.installed, c.note}, requirement), c.satisfied);
    }
}

} // namespace
} // namespace orvanta::test
