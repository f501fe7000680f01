#pragma once

#include <filesystem>

namespace orvanta {

/// The note by which a helper hands the sleep override it holds over to its next run (an
/// upgrade restarts it): "handed-over" beside the recovery record in `directory`, holding the
/// boot's identifier, so that a note left over from an earlier boot counts for nothing.

/// Writes the note, flushed to disk before it is relied on. Throws std::system_error.
void writeHandOverNote(const std::filesystem::path& directory);

/// Whether the note is there, from this boot; it is removed either way. Never throws: a note
/// that cannot be read counts as none.
bool takeHandOverNote(const std::filesystem::path& directory);

} // namespace orvanta
