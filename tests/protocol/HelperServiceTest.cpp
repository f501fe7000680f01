/*
 * Checks the team constant and the code requirement text that is built around an identifier. The
 * first test fixes the form of the team, the second the exact text for given identifiers, and the
 * third the text for the client's own identifier.
 */
#include "protocol/HelperService.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace orvanta {
namespace {

TEST(ClosedLidConstants, TeamIsTenUpperCaseLettersOrDigits) {
    EXPECT_EQ(ClosedLidConstants::team.size(), 10U);
    // Explicit ranges keep the check to ASCII, whatever the locale.
    EXPECT_TRUE(
        std::all_of(ClosedLidConstants::team.begin(), ClosedLidConstants::team.end(),
                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }));
}

TEST(ClosedLidConstants, RequirementInsertsIdentifierUnchanged) {
    struct Case {
        std::string identifier;
        std::string expected;
    };
    const Case cases[] = {
        {"com.kestrova.orvanta", "anchor apple generic and identifier \"com.kestrova.orvanta\" "
                                 "and certificate leaf[subject.OU] = \"KESTROVA42\""},
        {"", "anchor apple generic and identifier \"\" and certificate leaf[subject.OU] = "
             "\"KESTROVA42\""},
        // Nothing is trimmed or escaped, whatever the caller passes.
        {" a\"b\\ ", "anchor apple generic and identifier \" a\"b\\ \" and certificate "
                     "leaf[subject.OU] = \"KESTROVA42\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(ClosedLidConstants::requirement(c.identifier), c.expected);
    }
}

TEST(ClosedLidConstants, ClientRequirementQuotesBothValuesAndEndsWithTheTeam) {
    const std::string text = ClosedLidConstants::requirement(ClosedLidConstants::clientIdentifier);
    // Two quotes enclose the identifier and two the team, so the count of four also shows that the
    // client identifier contains none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '"'), 4);
    // The closing quote belongs to the expected ending, so nothing may follow the team.
    EXPECT_TRUE(text.ends_with(std::string(ClosedLidConstants::team) + "\""));
}

} // namespace
} // namespace orvanta
