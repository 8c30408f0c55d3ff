// What a receipt's page may load: its own markup and inline styles, fonts and pictures written
// into it as data: addresses, and pictures of the station's folder through the receipt scheme
// (ReceiptImages.h). No script, frame, object, style sheet or anything from a network or from
// file: addresses. The rule is put into the page itself, ahead of everything the template holds,
// so no element of the template loads before it applies, and a rule of the template's own can
// only narrow it.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// The scheme receipts are laid out under, and the address their relative links resolve against.
inline constexpr const char* kReceiptScheme = "tavro-receipt";
inline constexpr const char* kReceiptBaseUri = "tavro-receipt:///";

// The content security rule of every receipt page.
inline constexpr const char* kReceiptContentPolicy =
    "default-src 'none'; img-src tavro-receipt: data:; style-src 'unsafe-inline'; "
    "font-src data:; form-action 'none'; base-uri 'none'";

// `html` with the rule as its first element: after a leading doctype (which must stay first, or
// the page would be laid out in quirks mode), otherwise at the very start.
std::string WithReceiptPolicy(std::string_view html);

}  // namespace tavro
