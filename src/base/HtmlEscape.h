// Text placed into HTML, as element content or a double- or single-quoted attribute value.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// & < > " ' as character references; everything else, UTF-8 included, as it is.
std::string HtmlEscape(std::string_view text);

}  // namespace tavro
