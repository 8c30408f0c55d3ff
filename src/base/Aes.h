// The payload cipher shared with the billing server, the page and the goods service: AES in ECB
// mode with a zero-filled last block, a stream form with an 8-byte plain length, and two text
// forms (Base64 with CR LF every 76 characters, upper-case hexadecimal). Peers must reproduce every
// byte, so the key-building and fill rules below are part of the wire format.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro {

enum class AesKeySize { aks128 = 0, aks192 = 1, aks256 = 2 };

class AesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Value's bytes enciphered, as Base64 (base64 true) or upper-case hexadecimal text.
std::string AesEncodeStr(std::string_view value, std::string_view key, AesKeySize keySize,
                         bool base64);
// The inverse; the result keeps the zero bytes that filled the last block.
// Throws AesError("Invalid buffer size for decryption") when the cipher text is not whole blocks.
std::string AesDecodeStr(std::string_view value, std::string_view key, AesKeySize keySize,
                         bool base64);

// Appends the stream form of `source` (8-byte little-endian plain length, then the cipher text) to
// *dest. Throws AesError("Dest stream not created.") when dest is null.
bool AesEncodeStream(std::string_view source, std::string_view key, std::string* dest,
                     AesKeySize keySize);
// Reads the stream form in `source` and appends the plain bytes to *dest. Returns false (and
// leaves *dest as it was) when dest is null, the form is broken, or its plain length is negative
// or larger than the deciphered bytes.
bool AesDecodeStream(std::string_view source, std::string_view key, std::string* dest,
                     AesKeySize keySize);

// The two text forms on their own.
std::string BytesToHex(std::string_view bytes);
// Pairs of hex digits (either case) up to the first non-digit; an unpaired last digit is dropped.
std::string HexToBytes(std::string_view text);
// Base64 with CR LF after every 76 output characters (also at the very end of a full line).
std::string Base64EncodeLines(std::string_view bytes);
// Skips every character outside the alphabet ('=' included); a trailing group of 2 or 3
// characters gives its whole bytes, a lone character none.
std::string Base64DecodeLenient(std::string_view text);

}  // namespace tavro
