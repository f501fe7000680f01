/*
 * Strips from the end only: "a b \n" becomes "a b".
 */
#include "Trimmed.h"

namespace orvanta::test {

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace orvanta::test
