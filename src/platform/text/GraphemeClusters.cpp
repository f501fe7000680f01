#include "GraphemeClusters.h"

#include <utf8proc.h>

namespace orvanta {

namespace {

/// Walks the code points of `text` from its start, calling `visit(offset, size, startsCluster)`
/// for each until `visit` returns false. The offset where the walk ended: `text.size()`, the
/// first byte that is not well-formed UTF-8, or the code point at which `visit` stopped it.
template <typename Visit>
std::size_t walkCodePoints(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t offset = 0;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    while (offset < size) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes + offset, size - offset, &codepoint);
        if (used <= 0 || codepoint < 0) {
            break;
        }
        const bool startsCluster =
            previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state);
        if (!visit(static_cast<std::size_t>(offset), static_cast<std::size_t>(used),
                   startsCluster)) {
            break;
        }
        previous = codepoint;
        offset += used;
    }
    return static_cast<std::size_t>(offset);
}

} // namespace

std::optional<std::size_t> graphemeCount(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    bool overLimit = false;
    const std::size_t end = walkCodePoints(text, [&](std::size_t, std::size_t, bool starts) {
        if (starts && ++count > limit) {
            overLimit = true;
        }
        return !overLimit;
    });
    if (!overLimit && end != text.size()) {
        return std::nullopt;
    }
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t limit) {
    std::size_t boundary = 0;
    bool cut = false;
    const std::size_t end =
        walkCodePoints(text, [&](std::size_t offset, std::size_t size, bool starts) {
            if (starts) {
                boundary = offset;
            }
            cut = offset + size > limit;
            return !cut;
        });
    return text.substr(0, cut ? boundary : end);
}

std::string_view codePointPrefix(std::string_view text, std::size_t limit) {
    const std::size_t end = walkCodePoints(
        text, [&](std::size_t offset, std::size_t size, bool) { return offset + size <= limit; });
    return text.substr(0, end);
}

} // namespace orvanta
