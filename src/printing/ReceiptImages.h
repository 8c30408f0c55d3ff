// The only files a receipt may show: pictures of the station's folder (or a folder below it),
// told apart by their first bytes, at most kMaxReceiptImageBytes, and never one of the station's
// secrets. Whatever else a template names (keys, settings, the payment store, any other file) is
// refused, so nobody who may edit templates can put it on paper.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// Largest picture a receipt shows; a bigger file is refused.
inline constexpr size_t kMaxReceiptImageBytes = 4 * 1024 * 1024;

struct ReceiptImage {
  std::string bytes;
  const char* mimeType = "";
};

// The picture at `relPath` below the station's `folder` (with its trailing '/'; a leading '/' of
// `relPath` is allowed, "" is not). Throws std::runtime_error saying why it is refused (not a
// picture, too big, a secret, outside the folder, not a regular file, unreadable).
ReceiptImage ReceiptImageFile(std::string_view relPath, const std::string& folder);

// The MIME type of a picture by its first bytes (PNG, JPEG, GIF, BMP, WebP, ICO), nothing else.
std::optional<const char*> ImageMimeType(std::string_view bytes);

}  // namespace tavro
