// The ciphers S-63 uses, from OpenSSL's libcrypto: Blowfish in ECB mode
// (variable key length, no padding), SHA-1 and DSA verification.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keelson::s63 {

using Bytes = std::vector<unsigned char>;
using Sha1Digest = std::array<unsigned char, 20>;

// Overwrites bytes that held a secret (OPENSSL_cleanse), then empties them.
void Wipe(Bytes& bytes);

// Bytes that held plaintext or a key: wiped when they go, whichever way.
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() { Wipe(bytes); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    Bytes bytes;
};

// Whether Blowfish can be had: it comes from OpenSSL's legacy provider,
// loaded into a library context of this module's own, so the process's
// providers stay as they are. False, with `why`, when it cannot.
bool BlowfishAvailable(std::string& why);

// Blowfish-ECB over whole 8-byte blocks (a partial last block is an error).
// False, with `error`, when the cipher is not available or refuses the key.
bool BlowfishEcb(bool encrypt, const Bytes& key, const unsigned char* data, size_t size, Bytes& out,
                 std::string& error);

Sha1Digest Sha1(const unsigned char* data, size_t size);

// A DSA public key as big-endian magnitudes.
struct DsaPublicKey {
    Bytes p, q, g, y;
};

// True when (r, s) is a valid DSA signature of `digest` under `key`.
// False, with `error`, when the key cannot be made or the signature does not verify.
bool DsaVerify(const DsaPublicKey& key, const Bytes& r, const Bytes& s, const unsigned char* digest,
               size_t digestSize, std::string& error);

// The DSA key of an X.509 certificate, PEM or DER. False, with `error`,
// when it is no certificate or its key is not DSA; `expired` when its
// validity ended before now.
bool DsaKeyFromCertificate(std::string_view text, DsaPublicKey& key, std::string& error, bool* expired = nullptr);

// zlib's CRC-32.
uint32_t Crc32(std::string_view text);

// Hexadecimal text <-> bytes; ParseHex is false for an odd count or a non-hex character.
bool ParseHex(std::string_view text, Bytes& out);
std::string HexText(const unsigned char* data, size_t size);

}  // namespace keelson::s63
