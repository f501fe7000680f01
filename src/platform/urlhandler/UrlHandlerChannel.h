#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

/// The local channel over which the URL opener hands a URL to the running app: a Unix stream
/// socket in the user's application support folder. The opener writes one frame, a u32
/// little-endian byte count and that many bytes of URL; the app answers with one byte,
/// `urlHandledAnswer` once it has published its receipt or `urlUnpublishedAnswer` when the
/// receipt could not be published, and closes the connection.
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

} // namespace orvanta
