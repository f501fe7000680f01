#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/// The local channel over which the URL opener hands a URL to the running app: a Unix stream
/// socket in the user's application support folder. The opener writes one frame, a u32
/// little-endian byte count and that many bytes of URL; the app answers with one byte,
/// `urlHandledAnswer` once it has published its receipt or `urlUnpublishedAnswer` when the
/// receipt could not be published, and closes the connection.
///
/// The tool uses the same channel to say that it has read the receipt of its request: a frame
/// whose bytes are `receiptReadPrefix` and the request identifier, which no URL can be (a URL
/// never starts with a NUL byte). The app notes it before it answers `urlHandledAnswer`, so a
/// tool that has its answer may end without the app taking its end for a receipt never read.
namespace orvanta {

// A URL reaches the opener as one argument, which Linux limits to 128 KiB with its closing NUL
// (MAX_ARG_STRLEN), so every URL that can be handed over at all fits.
inline constexpr std::uint32_t maximumUrlLength = 128 * 1024 - 1;
inline constexpr char urlHandledAnswer = '\x01';
inline constexpr char urlUnpublishedAnswer = '\x02';

/// Library/Application Support/Orvanta/url-handler.socket in the home folder `home`.
std::filesystem::path urlHandlerSocketPath(const std::filesystem::path& home);

/// The socket in this user's home folder (the home as for the preferences). Throws
/// std::runtime_error when the user has no home folder.
std::filesystem::path urlHandlerSocketPath();

/// The frame that carries `url`. Throws std::length_error above maximumUrlLength.
std::string urlFrame(std::string_view url);

inline constexpr std::string_view receiptReadPrefix{"\0receipt-read:", 14};

/// The frame that says the receipt of request `requestID` has been read.
std::string receiptReadFrame(std::string_view requestID);

/// The request identifier of a receipt-read notice, given the bytes of a frame after its
/// header; none when the frame carries a URL.
std::optional<std::string_view> receiptReadIdentifier(std::string_view frameBytes);

} // namespace orvanta
