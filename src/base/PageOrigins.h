// The café's pages: which web origins count as the station's own page. Only these get the page
// functions, and only these may call the command server from a browser. The page address
// (SetConfig.ini con/httpurl) gives the first; SetConfig.ini con/origins may list more,
// separated by blanks (StationSettings reads both).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// The address the browser loads for a configured page address: one without a scheme is a web
// address ("127.0.0.1:8080/bar" → "http://127.0.0.1:8080/bar").
std::string PageAddressUrl(std::string_view address);

// The origin of an absolute URL in its serialised form, "scheme://host[:port]" with scheme and host
// in lower case and the scheme's default port left out ("HTTP://Cafe:80/x" → "http://cafe").
// Every file: URL has the origin "file://". Empty for text that is not an absolute http, https or
// file URL (a browser's "null" origin included).
std::string OriginOf(std::string_view url);

// For a file: URL, its folder as "file:///path/to/" (bytes outside plain ASCII and blanks
// percent-encoded, as the engine writes them); empty for any other URL.
std::string FileFolderOf(std::string_view url);
// True for a file: URL of a file inside `folder` (as FileFolderOf gives it) or below it, written
// without any "." or ".." step.
bool InFileFolder(std::string_view url, std::string_view folder);

class PageOrigins {
 public:
  // The origin of the page address (as written in con/httpurl) and those of `extra`, a list of
  // origins or URLs separated by blanks (con/origins). A file: address counts for the files of
  // its own folder only: its entry is that folder ("file:///path/to/").
  static PageOrigins ForPage(std::string_view pageAddress, std::string_view extra);
  // Origins or URLs; entries without an origin are left out.
  explicit PageOrigins(const std::vector<std::string>& urls);
  // None: no page is the café's.
  PageOrigins() = default;

  // True for an origin (or URL) of one of the café's pages; a file: URL must lie in one of the
  // café's folders.
  bool Allows(std::string_view originOrUrl) const;
  const std::vector<std::string>& List() const { return origins_; }

 private:
  std::vector<std::string> origins_;
};

}  // namespace tavro
