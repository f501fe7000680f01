#pragma once

#include "platform/base/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace orvanta {

/// How long the opener waits for the app's answer once the URL is handed over. The app
/// answers once its receipt is published, and the tool's first look for the receipt comes
/// right after the opener returns; an app that takes longer is left to the tool's own wait.
inline constexpr std::chrono::milliseconds answerWait{250};
/// How long connecting and handing over the URL may take when the app's queue is full.
inline constexpr std::chrono::milliseconds handOverTimeLimit{2000};

/// A connection to the app's URL handler socket at `socket`, or none when no app listens there
/// (no socket, or one that nobody serves). Throws OpenFailure when it cannot be told.
FileDescriptor connectToApp(const std::filesystem::path& socket);

/// Writes `frame` on `connection` and waits up to answerWait for the
/// app's answer. Returns once the frame is written and the app has answered or not answered in
/// time; throws OpenFailure when the frame cannot be written or the app answers that it could
/// not publish its receipt.
void handOver(FileDescriptor connection, const std::string& frame);

} // namespace orvanta
