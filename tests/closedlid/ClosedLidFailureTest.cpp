/*
 * Checks that each closed-lid failure and its reply word convert both ways, that other text gives
 * no case, and that ClosedLidError carries its case while deriving from std::exception but not
 * from std::system_error.
 */
#include "closedlid/ClosedLidFailure.h"

#include <exception>
#include <gtest/gtest.h>
#include <string>
#include <system_error>

namespace orvanta {
namespace {

TEST(ClosedLidFailure, RawValuesAreTheReplyWordsAndReadBack) {
    const std::pair<ClosedLidFailure, std::string> cases[] = {
        {ClosedLidFailure::conflict, "conflict"},
        {ClosedLidFailure::unavailable, "unavailable"},
        {ClosedLidFailure::invalidRequest, "invalidRequest"},
        {ClosedLidFailure::power, "power"},
        {ClosedLidFailure::thermal, "thermal"},
        {ClosedLidFailure::restoreFailed, "restoreFailed"},
    };
    for (const auto& [failure, raw] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(rawValue(failure), raw);
        EXPECT_EQ(closedLidFailure(raw), failure);
        // The error's text is the word alone, so callers can reply with it directly.
        EXPECT_EQ(std::string(ClosedLidError(failure).what()), raw);
    }
}

TEST(ClosedLidFailure, OtherTextGivesNoCase) {
    // Matching is exact: another case, a space at either end or an underscore gives nullopt. The
    // last entry is "power" plus a null byte, kept by the explicit length 6, so a comparison that
    // stopped at the null would wrongly accept it.
    const std::string others[] = {"",       "Conflict",       "conflict ",
                                  " power", "restore_failed", "invalidrequest",
                                  "active", "ready",          std::string("power\0", 6)};
    for (const std::string& raw : others) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(closedLidFailure(raw), std::nullopt);
    }
}

TEST(ClosedLidFailure, ErrorCarriesItsCaseAndIsNoPlatformError) {
    try {
        throw ClosedLidError(ClosedLidFailure::restoreFailed);
    } catch (const std::system_error&) {
        // This handler has to stand before the one for std::exception, which is a base of
        // std::system_error; in the other order the general handler would take both and hide the
        // difference.
        FAIL() << "caught as a platform error";
    } catch (const std::exception& error) {
        const auto* closedLid = dynamic_cast<const ClosedLidError*>(&error);
        ASSERT_NE(closedLid, nullptr);
        EXPECT_EQ(closedLid->failure(), ClosedLidFailure::restoreFailed);
        EXPECT_NE(closedLid->failure(), ClosedLidFailure::unavailable);
    }
}

} // namespace
} // namespace orvanta
