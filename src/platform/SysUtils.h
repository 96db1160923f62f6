// Text and errors as the rest of the program sees them.
//
// String is the program's text type: Unicode held as UTF-8, so that whatever
// the user types reaches an error message exactly. The balance file is bytes
// in Windows-1252; AnsiToString reads them as text.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using String = std::string;

// Windows-1252 bytes to UTF-8. Every byte maps to one character; the five
// bytes that Windows-1252 leaves unassigned map to the C1 controls of the
// same value, as Windows does.
String AnsiToString(std::string_view ansi);

// The length in bytes of AnsiToString(ansi), and the same text appended to
// out: with both, a text that holds converted bytes is built in one
// allocation.
std::size_t AnsiToStringLength(std::string_view ansi);
void AppendAnsi(String& out, std::string_view ansi);

// Windows-1252's character for one byte.
char32_t AnsiCharacter(unsigned char byte);

// The lines as one text, with lineBreak between each two.
String JoinLines(const std::vector<String>& lines, std::string_view lineBreak);

// Appends one character, given by its code point, to UTF-8 text.
void AppendUtf8(String& text, char32_t codePoint);

// The character that starts at text[i], read as UTF-8, the program's one
// reading of it. valid: text[i] starts a well-formed sequence of length
// bytes, whose character is codePoint. Otherwise (a byte that starts no
// sequence, a lone continuation byte, a sequence cut short, an overlong
// form, a surrogate, a code point above U+10FFFF) it is one byte, codePoint
// is that byte's value, and the caller says what such a byte is.
struct Utf8Character {
    char32_t codePoint;
    std::size_t length;
    bool valid;
};
Utf8Character NextUtf8(std::string_view text, std::size_t i);

// Whether a byte continues a UTF-8 sequence rather than starting a
// character: the bytes that a cut of UTF-8 text must keep together.
inline bool IsUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The root of every error the program raises. Message is the text shown to
// the user.
class Exception : public std::exception {
public:
    explicit Exception(String message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    String Message;
};

// A text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The memory ran out. Any std::bad_alloc reaches the error display as this.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};

// Calls show with the error being handled, without copying it: the
// program's own errors as they are, a std::bad_alloc as EOutOfMemory, any
// other error by its description. Call only inside a catch block.
void PassCurrentError(const std::function<void(const Exception&)>& show);

// A string list read or written at an index it does not have.
class EStringListError : public Exception {
public:
    explicit EStringListError(int index);
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFileStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A file that cannot be opened for reading.
class EFOpenError : public EFileStreamError {
public:
    explicit EFOpenError(std::string_view fileName);
};

// A file that cannot be created or replaced.
class EFCreateError : public EFileStreamError {
public:
    explicit EFCreateError(std::string_view fileName);
};

// A file that another instance or program holds while it reads or saves it,
// so that it cannot be saved now; the same message as any other file that
// cannot be replaced.
class EFileBusy : public EFCreateError {
public:
    using EFCreateError::EFCreateError;
};

// Writing a file failed; the file keeps its old content.
class EWriteError : public EStreamError {
public:
    EWriteError();
};

// Reading an open file failed.
class EReadError : public EStreamError {
public:
    EReadError();
};

}  // namespace platform
