#pragma once

#include "TestProcess.h"

#include <memory>
#include <optional>
#include <vector>

namespace orvanta::test {

/// The flood that the listener's tests and benchmark put on a running helper: programs without
/// the identity note connecting and hanging up without end, and one admitted program holding
/// many connections on which it sends requests and never reads. Each group runs as a user of
/// its own; all are killed when the object goes away.
class FloodLoad {
public:
    struct Options {
        int churners = 8;
        uid_t churnUser = 65532;
        int held = 300;
        uid_t holdUser = 65533;
    };

    explicit FloodLoad(const Options& options);

    /// The held connections that the helper has not closed; none when the holder is gone.
    std::optional<int> heldOpen();

private:
    std::vector<std::unique_ptr<TestProcess>> churners_;
    std::unique_ptr<TestProcess> holder_;
};

} // namespace orvanta::test
