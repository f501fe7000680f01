#include "UserAccount.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace orvanta {

namespace {

/// Calls `lookup(buffer)` with a buffer of our own, growing it while the entry does not fit, so
/// that no static storage is shared.
template <typename Lookup>
bool withBuffer(Lookup lookup) {
    std::vector<char> buffer(1024);
    for (;;) {
        const int result = lookup(buffer);
        if (result != ERANGE || buffer.size() > (1u << 20)) {
            return result == 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::string currentUserName() {
    const uid_t uid = ::getuid();
    std::string name = std::to_string(uid);
    withBuffer([&](std::vector<char>& buffer) {
        passwd entry{};
        passwd* found = nullptr;
        const int result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // The entry's strings live in the buffer: the name is copied while it is there.
        if (result == 0 && found != nullptr) {
            name = entry.pw_name;
        }
        return result;
    });
    return name;
}

bool userIsMemberOf(std::string_view user, std::string_view group) {
    const std::string userName(user);
    const std::string groupName(group);
    passwd account{};
    passwd* foundAccount = nullptr;
    if (!withBuffer([&](std::vector<char>& buffer) {
            return ::getpwnam_r(userName.c_str(), &account, buffer.data(), buffer.size(),
                                &foundAccount);
        }) ||
        foundAccount == nullptr) {
        return false;
    }
    // Only the number is kept of the account: its strings lived in the buffer.
    const gid_t primary = account.pw_gid;
    bool member = false;
    withBuffer([&](std::vector<char>& buffer) {
        ::group entry{};
        ::group* found = nullptr;
        const int result =
            ::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (result != 0 || found == nullptr) {
            return result;
        }
        member = entry.gr_gid == primary;
        for (char** name = entry.gr_mem; !member && name != nullptr && *name != nullptr; ++name) {
            member = userName == *name;
        }
        return 0;
    });
    return member;
}

} // namespace orvanta
