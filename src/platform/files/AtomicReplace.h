#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvanta {

/// The auxiliary file that replaceFileAtomically writes before it takes `name`'s place:
/// "." + name + ".new", in the same folder.
std::string auxiliaryFileName(std::string_view name);

/// Replaces the entry `name` of the folder open as `folder` with a regular file holding
/// `bytes`, so that a reader (or a crash) sees either the old entry or the whole new file.
/// The auxiliary file (auxiliaryFileName) is created exclusively, never through a link, with
/// `mode` from its first moment (the umask is overridden), written, flushed to disk, renamed
/// over `name`, and then the folder is flushed too. An entry `name` that is a link is replaced,
/// never written through.
///
/// Writers of one target must take turns (the caller serialises them): the auxiliary file is
/// one per target, so that a run killed half way leaves at most one file behind, which the
/// next run removes. An auxiliary name taken by a folder is never removed: that throws
/// std::system_error (EISDIR) naming it. Every other failure throws std::system_error with
/// the platform's error; the auxiliary file is then removed. A `name` that is not a plain file
/// name (empty, ".", "..", holding '/' or NUL) throws std::invalid_argument.
void replaceFileAtomically(int folder, std::string_view name, std::string_view bytes, mode_t mode);

/// The same for `file`, whose folder is opened by its path (links in that path are followed).
void replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

} // namespace orvanta
