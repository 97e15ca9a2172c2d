// Byte encodings of text files that reach the programs from elsewhere (an
// export of another system), turned into the UTF-8 the programs hold: the
// single-byte Western encodings ISO-8859-1 and windows-1252, UTF-16 of
// either byte order, and UTF-8 that is not quite UTF-8, whose stray bytes are
// taken as windows-1252, the encoding such a file most likely came from.
//
// Thread-safety: plain functions without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// ISO-8859-1 bytes as UTF-8: each byte is the character of that number.
std::string latin1ToUtf8(std::string_view bytes);

// windows-1252 bytes as UTF-8. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control character of their
// number, as the system's own conversion gives them.
std::string windows1252ToUtf8(std::string_view bytes);

// Whether bytes are well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(std::string_view bytes);

// bytes with every well-formed UTF-8 sequence kept and every other byte
// taken as windows-1252.
std::string repairUtf8(std::string_view bytes);

// The byte order of UTF-16 text, by its byte-order mark or, without one, by
// the zero bytes around an opening '<': 0 when bytes do not look like UTF-16,
// 1 for little-endian, 2 for big-endian.
int utf16ByteOrder(std::string_view bytes);

// UTF-16 bytes of the given byte order (1 or 2, as utf16ByteOrder gives it)
// as UTF-8, without the byte-order mark. A lone surrogate or an odd last byte
// becomes U+FFFD.
std::string utf16BytesToUtf8(std::string_view bytes, int byteOrder);

// The encoding an XML declaration at the start of text names, as written
// ("windows-1252"); empty when there is no declaration or it names none. A
// UTF-8 byte-order mark before the declaration is skipped.
std::string_view declaredXmlEncoding(std::string_view text);

}  // namespace platform
