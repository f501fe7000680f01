/*
 * Hands text to writeAll for the descriptor and turns a nonzero result into a thrown system error.
 */
#include "OutputSink.h"

#include "platform/base/DescriptorIo.h"
#include "platform/base/SystemError.h"

namespace orvanta {

void FileDescriptorSink::write(std::string_view text) {
    if (const int error = writeAll(descriptor_, text)) {
        throwSystemError("cannot write output", error);
    }
}

} // namespace orvanta
