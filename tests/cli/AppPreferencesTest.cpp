/*
 * Checks how the app's preferences are read, with substitutes for the store, the clock and the
 * process probe. Only values of the data kind in the app's own domain count; the wake lease list
 * found there is then filtered by expiry and by whether the owning process exists. The lease tests
 * compare identifiers, which checks order and selection together.
 */
#include "cli/AppPreferences.h"

#include "Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PreferenceData, ReturnsOnlyDataValuesOfTheAppDomainAfterSynchronising) {
    FakeStore store;
    store.setData("externalSessionStatus", "{}");
    // Stored as a string, and the next value as data in another domain: both must read as missing.
    store.setString("externalCommandReceipt", "{}");
    store.setData("externalWakeLeases", "[]", "com.example.other");
    EXPECT_EQ(preferenceData(store, "externalSessionStatus"), "{}");
    EXPECT_EQ(preferenceData(store, "externalCommandReceipt"), std::nullopt);
    EXPECT_EQ(preferenceData(store, "externalWakeLeases"), std::nullopt);
    EXPECT_EQ(preferenceData(store, "missing"), std::nullopt);
    EXPECT_THAT(store.synchronizedDomains, ::testing::Each(std::string("com.kestrova.orvanta")));
    // Four reads, four synchronisations: one is made even when no value is found.
    EXPECT_EQ(store.synchronizedDomains.size(), 4u);
}

// The owner is pasted in without quotes and so becomes a JSON number; when empty, the field is
// left out.
std::string lease(const std::string& id, double expiresAt, const std::string& owner = "") {
    std::string text = R"({"id": ")" + id + R"(", "name": "n", "createdAt": 0, "expiresAt": )" +
                       std::to_string(expiresAt);
    if (!owner.empty()) {
        text += R"(, "ownerProcessIdentifier": )" + owner;
    }
    return text + "}";
}

std::vector<std::string> ids(const std::vector<WakeLease>& leases) {
    std::vector<std::string> result;
    for (const auto& each : leases) {
        result.push_back(each.id);
    }
    return result;
}

TEST(WakeLeases, KeepsUnexpiredLeasesWhoseOwnerExistsInStoredOrder) {
    FakeStore store;
    // A lease must expire strictly after this moment: 1000 is dropped, 1001 is kept.
    FakeClock clock(1000.0);
    FakeProbe probe;
    probe.alive = {10, 0, -1};
    store.setData("externalWakeLeases",
                  "[" + lease("expires-now", 1000) + "," + lease("later", 1001) + "," +
                      lease("past", 999.5) + "," + lease("owner-alive", 2000, "10") + "," +
                      lease("owner-gone", 2000, "11") + "," + lease("owner-zero", 2000, "0") + "," +
                      lease("owner-negative", 2000, "-1") + "," + lease("first", 5000) + "]");
    EXPECT_THAT(ids(wakeLeases(store, clock, probe)),
                ElementsAre("later", "owner-alive", "owner-zero", "owner-negative", "first"));
    // Expired leases are not probed; the others are probed as stored, 0 and -1 included.
    EXPECT_THAT(probe.probed, ElementsAre(10, 11, 0, -1));
}

TEST(WakeLeases, AMissingOrBrokenListIsEmpty) {
    FakeClock clock(0);
    FakeProbe probe;
    for (auto fill : std::vector<std::function<void(FakeStore&)>>{
             [](FakeStore&) {},
             [](FakeStore& store) { store.setString("externalWakeLeases", "[]"); },
             [](FakeStore& store) { store.setData("externalWakeLeases", "not json"); },
             [](FakeStore& store) {
                 // The second element lacks createdAt, which empties the whole list although lease
                 // "a" would be valid at time 0.
                 store.setData("externalWakeLeases",
                               "[" + lease("a", 10) +
                                   R"(, {"id": "b", "name": "n", "expiresAt": 9}])");
             }}) {
        FakeStore store;
        fill(store);
        EXPECT_THAT(wakeLeases(store, clock, probe), IsEmpty());
    }
}

} // namespace
} // namespace orvanta::test
