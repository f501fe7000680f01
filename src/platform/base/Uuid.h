#pragma once

#include <string>

namespace orvanta {

/// A fresh random (version 4) UUID in its canonical upper-case form of 36 characters.
std::string randomUuidString();

} // namespace orvanta
