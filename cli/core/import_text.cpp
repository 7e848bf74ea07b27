// The lines of a file to import, read as they come: only a regular file (or
// standard input when the person gives "-"), never more than one line and
// one block of the file in memory, each line turned into UTF-8 from the
// file's encoding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exchange.h"

namespace tulvacli {
namespace {

// Size of one read. A line may span several blocks: next() appends the pieces to its own string,
// so this size sets no limit on a line's length.
constexpr std::size_t kBlock = 64 * 1024;

// Always two hex digits, as in 0x81 or 0x0A; four characters and the closing null fit the buffer.
std::string hexByte(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

// Windows-1252 in 0x80 to 0x9F; 0 where it has no character.
constexpr char16_t kCp1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Writes one to three bytes, which reaches U+FFFF. That is enough here, since decode() passes
// either a single byte's value or an entry of the table above. U+20AC, for example, becomes E2 82
// AC.
void appendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Gives the offset of the first byte of the first bad sequence, not of the byte inside it that
// broke it, and npos for valid or empty text.
std::size_t invalidUtf8At(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The length the lead byte promises; 0 for a stray continuation byte (0x80 to 0xBF) and
        // for 0xF8 and above.
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and leads above 0xF4 lie past
        // U+10FFFF. A sequence cut off by the end of the text is bad too, so the loop below never
        // reads past it.
        if (n == 0 || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4) || i + n > s.size()) return i;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
        // For a character at the very end this falls back to the byte itself, just to keep the
        // index in range; the value is looked at for three and four byte forms alone, which have a
        // second byte.
        auto c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        // Overlong forms, UTF-16 surrogates, and past U+10FFFF.
        if ((n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 > 0x9F) ||
            (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && c == 0xF4 && c1 > 0x8F))
            return i;
        i += n;
    }
    return std::string_view::npos;
}

TextEncoding encodingNamed(const std::string &name) {
    std::string n = lowered(name);
    if (n == "utf-8" || n == "utf8") return TextEncoding::Utf8;
    if (n == "cp1252" || n == "windows-1252") return TextEncoding::Cp1252;
    if (n == "latin1" || n == "latin-1" || n == "iso-8859-1") return TextEncoding::Latin1;
    throw Failure(kExitUsage, "--encoding: '" + name + "' is not one the import reads (utf-8, cp1252 or latin1)");
}

ImportLines::ImportLines(const std::string &openPath, const std::string &name, TextEncoding encoding)
    : name_(name), encoding_(encoding), block_(kBlock) {
    if (openPath == "-") {
        fd_ = STDIN_FILENO;
        return;
    }
    // Without O_NONBLOCK a FIFO would wait here for a writer; the flag goes
    // once the file is known to be a regular one.
    fd_ = ::open(openPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw Failure(kExitData, "cannot read " + name_ + ": " + std::strerror(errno));
    // Set only for a descriptor opened here, so that the destructor leaves standard input open.
    ownFd_ = true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Kept before close(), which may change errno.
        int why = errno;
        ::close(fd_);
        throw Failure(kExitData, "cannot read " + name_ + ": " + std::strerror(why));
    }
    // The destructor does not run when a constructor throws, so each refusal after open() closes
    // the descriptor itself.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        const char *what = S_ISDIR(st.st_mode)    ? "a directory"
                           : S_ISCHR(st.st_mode)  ? "a device"
                           : S_ISBLK(st.st_mode)  ? "a device"
                           : S_ISFIFO(st.st_mode) ? "a pipe"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "not a regular file";
        throw Failure(kExitData, "cannot import " + name_ + ": it is " + std::string(what) +
                                     ", not a file (give - to read standard input)");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

ImportLines::~ImportLines() {
    if (ownFd_) ::close(fd_);
}

// Replaces the used-up block. False means the end, which is remembered in eof_: without it a
// terminal would be read again after its end mark and wait for more typing.
bool ImportLines::fill() {
    if (eof_) return false;
    for (;;) {
        ssize_t n = ::read(fd_, block_.data(), block_.size());
        // A signal broke off the read. If it was one that interrupts the import, the import stops
        // here; after any other the read is tried again.
        if (n < 0 && errno == EINTR) {
            if (importInterrupted()) throwInterrupted();
            continue;
        }
        if (n < 0) throw Failure(kExitData, "cannot read " + name_ + ": " + std::strerror(errno) + "; nothing is stored");
        if (importInterrupted()) throwInterrupted();
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        if (n == 0) eof_ = true;
        return n > 0;
    }
}

// False only when no byte is left. An empty line gives true with empty text, and a last line
// without a newline is still handed out.
bool ImportLines::next(std::string &line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !fill()) {
            if (!any) return false;
            break;
        }
        any = true;
        const char *start = block_.data() + pos_;
        const void *nl = std::memchr(start, '\n', end_ - pos_);
        std::size_t take = nl ? static_cast<const char *>(nl) - start : end_ - pos_;
        // Tested before appending, so the string never grows past the limit. The line is counted
        // only after it is read whole, hence number_ + 1 in the message.
        if (line.size() + take > kMaxImportLine)
            throw ParseError(name_, number_ + 1,
                             "the line is longer than " + std::to_string(kMaxImportLine) +
                                 " bytes, which no record of a bank's file needs; is this the right file?");
        line.append(start, take);
        pos_ += take;
        if (nl) {
            ++pos_;
            break;
        }
    }
    ++number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Byte order marks can stand only at the start of the file. They are looked at before
    // decode(), which would otherwise refuse or convert those bytes.
    if (number_ == 1) {
        if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"))
            throw ParseError(name_, 1, "the file is UTF-16, which the import does not read: save it as UTF-8");
        if (encoding_ == TextEncoding::Auto || encoding_ == TextEncoding::Utf8)
            if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    }
    decode(line);
    return true;
}

void ImportLines::decode(std::string &line) const {
    switch (encoding_) {
        case TextEncoding::Auto:
        case TextEncoding::Utf8: {
            // The column in the message counts bytes from 1, after a byte order mark was dropped.
            std::size_t bad = invalidUtf8At(line);
            if (bad == std::string::npos) return;
            std::string byte = hexByte(static_cast<unsigned char>(line[bad]));
            throw ParseError(name_, number_,
                             "byte " + byte + " (at column " + std::to_string(bad + 1) +
                                 ") is not UTF-8; give --encoding cp1252 for a file from Windows, or latin1");
        }
        case TextEncoding::Cp1252:
        case TextEncoding::Latin1: {
            bool ascii = true;
            for (char c : line) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            if (ascii) return;
            std::string out;
            out.reserve(line.size() + line.size() / 4);
            for (std::size_t i = 0; i < line.size(); ++i) {
                auto c = static_cast<unsigned char>(line[i]);
                char32_t u = c;
                // The two encodings differ only in 0x80 to 0x9F. Elsewhere the byte's value is the
                // code point already: 0xE4 is U+00E4 in both.
                if (encoding_ == TextEncoding::Cp1252 && c >= 0x80 && c < 0xA0) {
                    u = kCp1252[c - 0x80];
                    if (u == 0)
                        throw ParseError(name_, number_,
                                         "byte " + hexByte(c) + " (at column " + std::to_string(i + 1) +
                                             ") has no character in cp1252; is the file latin1?");
                }
                appendUtf8(out, u);
            }
            line = std::move(out);
            return;
        }
    }
}

}  // namespace tulvacli
