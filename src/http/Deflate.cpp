/*
 * Decides whether a reply is worth compressing and whether the client takes it compressed, and
 * does the coding with zlib over whole strings. The two questions are separate text tests that the
 * coder does not consult, so the choice rests with its caller. Nothing is kept between calls.
 */
#include "http/Deflate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <zlib.h>

namespace tavro {

namespace {

std::string Lower(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsTextualContentType(std::string_view contentType) {
  std::string t = Lower(contentType);
  if (t.rfind("text/", 0) == 0) return true;
  // A word anywhere in the type counts: "application/problem+json" matches through json,
  // "image/x-icon" through icon.
  for (const char* word : {"json", "xml", "javascript", "svg", "icon"}) {
    if (t.find(word) != std::string::npos) return true;
  }
  return false;
}

bool AcceptsDeflate(std::string_view acceptEncoding) {
  while (!acceptEncoding.empty()) {
    // The first item named deflate decides. For "gzip, deflate;q=0.5" the gzip item is skipped,
    // the blank before deflate is trimmed and 0.5 > 0 gives true; "deflate;q=0" gives false.
    size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view{} : acceptEncoding.substr(comma + 1);
    size_t semi = item.find(';');
    if (Lower(Trim(item.substr(0, semi))) != "deflate") continue;
    if (semi == std::string_view::npos) return true;
    std::string params = Lower(item.substr(semi + 1));
    size_t q = params.find("q=");
    if (q == std::string::npos) return true;
    return std::strtod(params.c_str() + q + 2, nullptr) > 0;
  }
  return false;
}

std::string DeflateCompress(std::string_view data) {
  // compressBound is the worst case for this length, so the buffer is long enough; compress2 then
  // writes the real length back into size, to which the string is cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                     Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

std::string DeflateDecompress(std::string_view data) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflate init failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // Input that ends early stops the loop with Z_BUF_ERROR, not Z_STREAM_END, and is refused here,
  // after inflateEnd has freed the stream.
  if (rc != Z_STREAM_END) throw std::runtime_error("broken deflate stream");
  return out;
}

}  // namespace tavro
