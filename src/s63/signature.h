// S-63 signature files: the text beside each encrypted file (its name's
// third character 1-6 turned into I-N) that holds, as blocks of
// hexadecimal in groups of four under "//" header lines:
//   // Signature part R: / // Signature part S:   the data server's DSA
//       signature over the SHA-1 of the encrypted file;
//   // Signature part R: / // Signature part S:   the scheme administrator's
//       DSA signature over the SHA-1 of the public-key text that follows;
//   // BIG p / q / g / y                           the data server's public key.
// The scheme administrator's public key (IHO.PUB) holds the four BIG blocks alone.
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

// False, with `error`, when the text is not laid out as above.
bool ParseSignatureFile(std::string_view text, SignatureFile& signature, std::string& error);
bool ParsePublicKey(std::string_view text, DsaPublicKey& key, std::string& error);

}  // namespace keelson::s63
