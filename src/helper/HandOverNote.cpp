/*
 * Writes the running boot's identifier to a file and later compares it with the boot then running.
 */
#include "HandOverNote.h"

#include "platform/files/AtomicReplace.h"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace orvanta {

namespace {

constexpr const char* noteName = "handed-over";

std::string bootIdentifier() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string identifier;
    std::getline(file, identifier);
    return identifier;
}

} // namespace

void writeHandOverNote(const std::filesystem::path& directory) {
    const std::string boot = bootIdentifier();
    // An empty identifier could never be accepted by takeHandOverNote, so writing fails here
    // instead.
    if (boot.empty()) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "cannot read the boot identifier");
    }
    replaceFileAtomically(directory / noteName, boot + "\n", 0600);
}

bool takeHandOverNote(const std::filesystem::path& directory) {
    const std::filesystem::path note = directory / noteName;
    std::string noted;
    {
        std::ifstream file(note);
        if (!file) {
            return false;
        }
        // Reading a line drops the line feed that writeHandOverNote appends, so the bare
        // identifiers can be compared.
        std::getline(file, noted);
    }
    std::error_code ignored;
    std::filesystem::remove(note, ignored);
    const std::string boot = bootIdentifier();
    // Without the empty check, an empty note would match whenever the boot identifier cannot be
    // read.
    return !boot.empty() && noted == boot;
}

} // namespace orvanta
