// S-63 signature files and the scheme administrator's key, as data servers
// write them. A signature file lies beside each encrypted file (its name's
// third character 1-6 turned into I-N) and is 16 lines, each ending CRLF:
//   // Signature part R: / R / // Signature part S: / S   the data server's
//       DSA signature over the SHA-1 of the encrypted file's bytes;
//   the same two headers again with R and S              the scheme
//       administrator's signature over the SHA-1 of the bytes from
//       "// BIG p" to the end of the file;
//   // BIG p / p / // BIG q / q / // BIG g / g / // BIG y / y   the data
//       server's public key.
// Each number is upper-case hexadecimal in groups of four separated by one
// space, leading zeros kept, ending with ".": R, S and q 10 groups, p, g
// and y 32, on one line or on two of 16 groups. Headers are matched
// without regard to case. IHO.PUB holds the four BIG blocks alone; the same
// key may come as an X.509 certificate (IHO.CRT).
#pragma once

#include <string>
#include <string_view>

#include "s63/s63_crypto.h"

namespace keelson::s63 {

struct SignatureFile {
    Bytes fileR, fileS;  // the data server's signature of the file
    Bytes keyR, keyS;    // the scheme administrator's signature of the key text
    DsaPublicKey key;
    std::string keyText;  // from the "// BIG p" line to the end, as it stands
};

// The signature file's name for an encrypted file's name ("GB100001.000"
// -> "GBI00001.000"); empty when its third character is not 1-6.
std::string SignatureName(std::string_view fileName);
// The encrypted file's name a signature file's name is for; empty when its
// third character is not I-N (either case).
std::string SignedName(std::string_view signatureName);

// Why a signature file is refused: its layout, or the scheme
// administrator's signature missing from it.
enum class SignatureFault { kNone, kFormat, kNoAdministratorSignature };

// kNone when the text is laid out as above; otherwise why not, with `error`.
SignatureFault ParseSignatureFile(std::string_view text, SignatureFile& signature, std::string& error);
// The scheme administrator's key from IHO.PUB text or an X.509 certificate
// (PEM or DER) holding a DSA key; `expired` when a certificate's validity has ended.
bool ParsePublicKey(std::string_view text, DsaPublicKey& key, std::string& error, bool* expired = nullptr);

// A number in the signature files' form, `groups` groups of four; wrapped
// over two lines of groups/2 when `wrap`. For tests that write signature files.
std::string SignatureNumber(const Bytes& value, size_t groups, bool wrap);

}  // namespace keelson::s63
