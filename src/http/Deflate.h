// Deflate content coding of command-server replies.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// Text, JSON, XML, JavaScript, SVG and icons are worth compressing; anything else is not.
bool IsTextualContentType(std::string_view contentType);
// True when an Accept-Encoding value names deflate with a non-zero quality.
bool AcceptsDeflate(std::string_view acceptEncoding);
// The "deflate" content coding (zlib format, RFC 1950).
std::string DeflateCompress(std::string_view data);
// The inverse, for tests and tools; throws std::runtime_error on a broken stream.
std::string DeflateDecompress(std::string_view data);

}  // namespace tavro
