#include "platform/service/ElfIdentityNote.h"

#include <cstdlib>

// The reader sees a hostile peer's executable: it must never read outside the file, and what
// it finds must come from the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto note = orvanta::readElfIdentityNote(std::span<const std::uint8_t>(data, size));
    if (note && note->identifier.size() + note->team.size() + 2 > size) {
        std::abort();
    }
    return 0;
}
