/*
 * Reads the line-based S-63 signature files and IHO.PUB key text into bytes, and maps encrypted
 * file names to signature file names and back. A LineReader walks the text through a ByteCursor
 * one CRLF line at a time. Headers are compared without regard to case, each number's layout is
 * checked by ReadGroups, and ParseHex turns the digits into bytes. ParseSignatureFile requires the
 * blocks in a fixed order and records where the key text starts, so the administrator's signature
 * can later be checked over exactly those bytes. SignatureNumber writes the same layout back.
 */
#include "s63/signature.h"

#include <cctype>

#include "bytes/byte_cursor.h"

namespace keelson::s63 {
namespace {

constexpr size_t kShortGroups = 10;  // R, S and q: 160 bits
constexpr size_t kLongGroups = 32;   // p, g and y: 512 bits
constexpr const char* kPartR = "// Signature part R:";
constexpr const char* kPartS = "// Signature part S:";
constexpr const char* kKeyHeaders[] = {"// BIG p", "// BIG q", "// BIG g", "// BIG y"};

// Lower case is refused here even though ParseHex accepts it, so a number written in lower case
// fails the format check.
bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Byte by byte through tolower. The cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// `count` groups of four upper-case hexadecimal digits separated by one
// space, with "." after the last when the number ends on this line.
bool ReadGroups(std::string_view line, size_t count, bool last, std::string& hex) {
    // A line of n groups is 4n digits plus n-1 spaces, or 5n-1 characters, plus one for a final
    // ".". Ten closing groups make 50 characters; the first half of a wrapped 32-group number
    // makes 79.
    if (line.size() != count * 5 - 1 + (last ? 1 : 0)) return false;
    for (size_t group = 0; group < count; ++group) {
        for (size_t i = 0; i < 4; ++i) {
            const char c = line[group * 5 + i];
            if (!IsUpperHexDigit(c)) return false;
            // Digits are appended to hex as they pass, so a failed line can leave some behind;
            // Number clears hex before its retry.
            hex += c;
        }
        if (group + 1 < count && line[group * 5 + 4] != ' ') return false;
    }
    return !last || line.back() == '.';
}

// The lines of a signature file or IHO.PUB, read in order through the cursor.
class LineReader {
public:
    explicit LineReader(std::string_view text)
        : cursor_(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int64_t>(text.size())) {}

    size_t Position() const { return cursor_.position(); }
    bool AtEnd() const { return cursor_.empty(); }

    // The next line, which must end with CRLF; a bare CR or LF is no line end.
    bool Line(std::string_view& line) {
        const size_t length = cursor_.FindEither('\r', '\n', cursor_.remaining());
        // The line must be followed by CR then LF. Skipping both leaves the cursor at the start of
        // the next line.
        return cursor_.ReadView(length, line) && cursor_.Peek(0) == '\r' && cursor_.Peek(1) == '\n' &&
               cursor_.Skip(2);
    }
    // Whether the next line is `header`, without reading it.
    bool NextIs(const char* header) const {
        // The copy reads ahead with its own cursor, so this reader's position does not move.
        LineReader ahead = *this;
        std::string_view line;
        return ahead.Line(line) && SameText(line, header);
    }
    bool Header(const char* header, std::string& error) {
        std::string_view line;
        if (Line(line) && SameText(line, header)) return true;
        error = "\"" + std::string(header) + "\" expected";
        return false;
    }
    // A number of `groups` groups on one line, or on two of half as many when `mayWrap`.
    bool Number(const char* header, size_t groups, bool mayWrap, Bytes& out, std::string& error) {
        std::string hex;
        std::string_view line;
        bool read = Line(line) && ReadGroups(line, groups, true, hex);
        // Only when the one-line form fails and wrapping is allowed is the same line read again as
        // a first half. For 32 groups this means two lines of 16: the first without ".", the
        // second ending with it.
        if (!read && mayWrap) {
            hex.clear();
            read = ReadGroups(line, groups / 2, false, hex) && Line(line) && ReadGroups(line, groups / 2, true, hex);
        }
        // ParseHex cannot fail on digits that ReadGroups passed, since each group adds four; it
        // only converts them, e.g. 40 digits to 20 bytes for R.
        if (!read || !ParseHex(hex, out)) {
            error = "not " + std::to_string(groups) + " groups of four upper-case hexadecimal digits ending with"
                    " \".\" under \"" + header + "\"";
            return false;
        }
        return true;
    }
    bool Key(DsaPublicKey& key, std::string& error) {
        Bytes* parts[] = {&key.p, &key.q, &key.g, &key.y};
        for (size_t i = 0; i < 4; ++i) {
            // q alone is a short number and may not wrap; p, g and y may.
            const bool isQ = i == 1;
            if (!Header(kKeyHeaders[i], error) ||
                !Number(kKeyHeaders[i], isQ ? kShortGroups : kLongGroups, !isQ, *parts[i], error)) {
                return false;
            }
        }
        // Anything after y's line, even one empty CRLF line, is refused.
        if (AtEnd()) return true;
        error = "text after \"// BIG y\"";
        return false;
    }

private:
    ByteCursor cursor_;
};

}  // namespace

std::string SignatureName(std::string_view fileName) {
    // Offsets from '1' map onto 'I': '3' is two past '1', so it becomes 'K'.
    if (fileName.size() < 3 || fileName[2] < '1' || fileName[2] > '6') return {};
    std::string name(fileName);
    name[2] = static_cast<char>('I' + (fileName[2] - '1'));
    return name;
}

std::string SignedName(std::string_view signatureName) {
    if (signatureName.size() < 3) return {};
    // Upper-cased only for the test and the mapping; the other characters keep their case, so 'k'
    // and 'K' both give '3'.
    const char third = static_cast<char>(std::toupper(static_cast<unsigned char>(signatureName[2])));
    if (third < 'I' || third > 'N') return {};
    std::string name(signatureName);
    name[2] = static_cast<char>('1' + (third - 'I'));
    return name;
}

SignatureFault ParseSignatureFile(std::string_view text, SignatureFile& signature, std::string& error) {
    LineReader lines(text);
    if (!lines.Header(kPartR, error) || !lines.Number(kPartR, kShortGroups, false, signature.fileR, error) ||
        !lines.Header(kPartS, error) || !lines.Number(kPartS, kShortGroups, false, signature.fileS, error)) {
        return SignatureFault::kFormat;
    }
    // This check only peeks, so a file that goes straight from the data server's signature to the
    // key gets its own fault instead of a plain kFormat for the missing header.
    if (lines.NextIs(kKeyHeaders[0])) {
        error = "no scheme administrator's signature before \"// BIG p\"";
        return SignatureFault::kNoAdministratorSignature;
    }
    if (!lines.Header(kPartR, error) || !lines.Number(kPartR, kShortGroups, false, signature.keyR, error) ||
        !lines.Header(kPartS, error) || !lines.Number(kPartS, kShortGroups, false, signature.keyS, error)) {
        return SignatureFault::kFormat;
    }
    // Taken before the key is read, so keyText begins at the "// BIG p" line itself.
    const size_t keyStart = lines.Position();
    if (!lines.Key(signature.key, error)) return SignatureFault::kFormat;
    signature.keyText = std::string(text.substr(keyStart));  // hashed as it stands
    return SignatureFault::kNone;
}

bool ParsePublicKey(std::string_view text, DsaPublicKey& key, std::string& error, bool* expired) {
    // Reset first, so the block form, which has no validity dates, reports false.
    if (expired != nullptr) *expired = false;
    // Text starting with "//" is treated as IHO.PUB blocks. Anything else, such as a PEM header or
    // DER bytes, goes to the certificate reader.
    if (text.substr(0, 2) != "//") return DsaKeyFromCertificate(text, key, error, expired);
    LineReader lines(text);
    return lines.Key(key, error);
}

std::string SignatureNumber(const Bytes& value, size_t groups, bool wrap) {
    std::string hex = HexText(value.data(), value.size());
    // Left-padded with zeros to groups*4 digits, so a 19-byte value gets "00" in front and still
    // fills 10 groups. With wrap, the line break comes before group groups/2, e.g. 16 of 32.
    if (hex.size() < groups * 4) hex.insert(0, groups * 4 - hex.size(), '0');
    std::string text;
    for (size_t group = 0; group < groups; ++group) {
        if (group > 0) text += wrap && group == groups / 2 ? "\r\n" : " ";
        text += hex.substr(group * 4, 4);
    }
    return text + ".\r\n";
}

}  // namespace keelson::s63
