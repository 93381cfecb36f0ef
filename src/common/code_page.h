// code_page.h: single-byte code pages to UTF-8 and back. The update server's JSON is read as
// UTF-8 when it is valid UTF-8 and otherwise one byte per character through Windows-1252; the
// module script's and Base64 commands' decoded bytes are read as
// ISO 8859-1; a settings file that the Windows programs wrote in their code page is read and
// written back in Windows-1252.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// Each byte as the Windows-1252 character of that code, in UTF-8. The five bytes the code
// page leaves undefined stand for the control character of the same value.
std::string ansi_to_utf8(std::string_view bytes);
// The inverse: UTF-8 text as Windows-1252 bytes, so that ansi_to_utf8's output comes back byte
// for byte. No value when the text holds a character the code page lacks.
std::optional<std::string> utf8_to_ansi(std::string_view text);

// Each byte as the character of the same code (ISO 8859-1), in UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace lumetra
