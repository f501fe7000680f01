#pragma once

#include "ElfIdentityNote.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

/// What a connecting program's code identity must show: installed by the administrator (the
/// stand-in for "anchor apple generic"), with exactly this identifier and team.
struct CodeRequirement {
    std::string identifier;
    std::string team;
    bool operator==(const CodeRequirement&) const = default;
};

/// The identity of a peer as read from its executable.
struct PeerCodeIdentity {
    /// The executable is a regular file owned by root and not writable by group or others.
    bool administratorInstalled = false;
    std::optional<ElfIdentityNote> note;
};

/// Accepts exactly the text `anchor apple generic and identifier "I" and certificate
/// leaf[subject.OU] = "T"` with I and T free of double quotes; none for anything else.
std::optional<CodeRequirement> parseCodeRequirement(std::string_view text);

bool satisfies(const PeerCodeIdentity& identity, const CodeRequirement& requirement);

} // namespace orvanta
