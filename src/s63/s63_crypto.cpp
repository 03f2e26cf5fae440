/*
 * Wraps OpenSSL's libcrypto and zlib for the S-63 reader. Blowfish-ECB runs on a cipher fetched
 * once from a private library context, SHA-1 uses the EVP digest interface, and DSA verification
 * builds a public key from big-endian bytes and re-encodes (r, s) as DER. Every OpenSSL object is
 * held by a unique_ptr whose deleter is that object's own free function, so each early return
 * releases whatever was made. Failures come back as false plus a message from OpenSslError, which
 * drains the thread's error queue so a later failure does not report a stale entry. Hex and CRC-32
 * helpers convert between the text forms the signature files use and bytes.
 */
#include "s63/s63_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace keelson::s63 {
namespace {

// Every OpenSSL object owned once and freed by its own function.
template <auto Free>
struct Freer {
    // Templated on the pointee, so one Freer serves any type that Free accepts; the function is
    // fixed at compile time, so the deleter carries no state.
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX_free>>;
using Cipher = std::unique_ptr<EVP_CIPHER, Freer<EVP_CIPHER_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM_free>>;
using DsaSig = std::unique_ptr<DSA_SIG, Freer<DSA_SIG_free>>;

// Frees the buffer that i2d_DSA_SIG allocates, which must go back through OPENSSL_free rather than
// delete.
struct OpenSslFree {
    void operator()(unsigned char* bytes) const noexcept { OPENSSL_free(bytes); }
};

// Reports only the earliest queued error and then clears the rest. With nothing queued, the
// caller's text comes back alone, e.g. "Blowfish failed" with no bracketed OpenSSL reason.
std::string OpenSslError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    // ERR_error_string_n truncates the reason to fit this buffer and terminates it.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + " (" + text + ")";
}

using Provider = std::unique_ptr<OSSL_PROVIDER, Freer<OSSL_PROVIDER_unload>>;
using LibraryContext = std::unique_ptr<OSSL_LIB_CTX, Freer<OSSL_LIB_CTX_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;

// Blowfish lives in OpenSSL 3's legacy provider. Loading it into the
// default library context would change what every other user of OpenSSL in
// the process (Python's hashlib and ssl, libpq) is offered, so a context of
// our own holds it and the default provider beside it. Made once, after
// OpenSSL's own start, so released before OpenSSL's exit clean-up; members
// go in reverse: the cipher, the providers, then their context.
struct Blowfish {
    LibraryContext context{OSSL_LIB_CTX_new()};
    // Each member tests the one before it, so a context that could not be made leaves all of them
    // null rather than loading into the default context, which is what a null OSSL_LIB_CTX would
    // mean.
    Provider legacy{context ? OSSL_PROVIDER_load(context.get(), "legacy") : nullptr};
    Provider base{context ? OSSL_PROVIDER_load(context.get(), "default") : nullptr};
    // Fetched once and kept, so every BlowfishEcb call reuses the same EVP_CIPHER instead of
    // fetching it again.
    Cipher cipher{legacy ? EVP_CIPHER_fetch(context.get(), "BF-ECB", nullptr) : nullptr};
    // Loading a provider that is not installed leaves entries on the error queue; clearing them
    // here keeps them out of the next OpenSslError message.
    Blowfish() { ERR_clear_error(); }
};

// The function-local static is built on the first call, thread-safely as C++11 guarantees, so the
// providers load only when Blowfish is first wanted. A failed load is not retried: every later
// call gets the same null and the same message.
const EVP_CIPHER* BlowfishCipher(std::string& error) {
    static const Blowfish blowfish;
    if (!blowfish.cipher) error = "Blowfish not available: OpenSSL's legacy provider is not installed";
    return blowfish.cipher.get();
}

// Big-endian with no leading zero bytes: a value of 255 has BN_num_bytes 1 and becomes one byte,
// and zero gives an empty vector.
Bytes BignumBytes(const BIGNUM* number) {
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

// Reads the bytes as an unsigned big-endian number, so leading zero bytes, as a signature file's R
// may have, do not change the value. The result is null if allocation fails.
Bignum ToBignum(const Bytes& bytes) {
    return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

void Wipe(Bytes& bytes) {
    // The empty test keeps data(), which may be null for an empty vector, out of the cleanse call.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

bool BlowfishAvailable(std::string& why) { return BlowfishCipher(why) != nullptr; }

bool BlowfishEcb(bool encrypt, const Bytes& key, const unsigned char* data, size_t size, Bytes& out,
                 std::string& error) {
    // With padding off, ECB can take only whole blocks, so a size such as 12 is refused before any
    // OpenSSL call. A size of 0 passes and yields an empty output.
    if (size % 8 != 0) {
        error = "length not a multiple of 8";
        return false;
    }
    const EVP_CIPHER* cipher = BlowfishCipher(error);
    if (cipher == nullptr) return false;
    // The cipher is set by a first init with no key. The key length is then changed, and only a
    // second init supplies the key. The last call turns padding off, so the final step neither
    // adds nor expects a padding block.
    const CipherCtx context(EVP_CIPHER_CTX_new());
    const int mode = encrypt ? 1 : 0;
    // The key length is set before the key: Blowfish takes 4 to 56 bytes.
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, mode) != 1 ||
        EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(key.size())) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nullptr, mode) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        error = OpenSslError("Blowfish key refused");
        return false;
    }
    // One block of slack past the input, since Final writes after whatever Update wrote. With
    // padding off, 16 input bytes give written 16 and last 0, and the resize trims the vector back
    // to 16.
    out.assign(size + 8, 0);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, data, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1) {
        error = OpenSslError("Blowfish failed");
        return false;
    }
    out.resize(static_cast<size_t>(written + last));
    return true;
}

// If any step fails, the digest stays all zeros because the array was value-initialised; no error
// is returned.
Sha1Digest Sha1(const unsigned char* data, size_t size) {
    Sha1Digest digest{};
    const MdCtx context(EVP_MD_CTX_new());
    unsigned int length = 0;
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
        EVP_DigestUpdate(context.get(), data, size) == 1) {
        EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    }
    return digest;
}

bool DsaVerify(const DsaPublicKey& key, const Bytes& r, const Bytes& s, const unsigned char* digest,
               size_t digestSize, std::string& error) {
    // Each magnitude becomes a BIGNUM for the parameter builder. A null from a failed allocation
    // is caught by the test below, together with a null builder.
    const Bignum p = ToBignum(key.p), q = ToBignum(key.q), g = ToBignum(key.g), y = ToBignum(key.y);
    const ParamBuild build(OSSL_PARAM_BLD_new());
    if (!p || !q || !g || !y || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) != 1) {
        error = OpenSslError("DSA key not built");
        return false;
    }
    const Params params(OSSL_PARAM_BLD_to_param(build.get()));
    // No library context is given, so the DSA key is made in the default context rather than the
    // Blowfish one.
    const PkeyCtx fromData(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* made = nullptr;
    // Selecting EVP_PKEY_PUBLIC_KEY builds a key from p, q, g and y alone, with no private part
    // needed.
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1 ||
        EVP_PKEY_fromdata(fromData.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        error = OpenSslError("DSA key not built");
        return false;
    }
    const Pkey pkey(made);
    // (r, s) in the DER form EVP_PKEY_verify takes.
    DsaSig signature(DSA_SIG_new());
    Bignum rn = ToBignum(r), sn = ToBignum(s);
    // DSA_SIG_set0 takes ownership of the two numbers only when it succeeds, so until then the
    // unique_ptrs keep them and free them on this return.
    if (!signature || !rn || !sn || DSA_SIG_set0(signature.get(), rn.get(), sn.get()) != 1) {
        error = OpenSslError("DSA signature not built");
        return false;
    }
    rn.release();  // the signature owns them now
    sn.release();
    unsigned char* der = nullptr;
    // With der null, i2d_DSA_SIG allocates the buffer itself and points der at it. A size of 0 or
    // less means it failed, and der stays null, which OPENSSL_free accepts.
    const int derSize = i2d_DSA_SIG(signature.get(), &der);
    const std::unique_ptr<unsigned char, OpenSslFree> derOwned(der);
    const PkeyCtx verify(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (derSize <= 0 || !verify || EVP_PKEY_verify_init(verify.get()) != 1) {
        error = OpenSslError("DSA verification not begun");
        return false;
    }
    // The digest is checked as given, not hashed again. Any result but 1 (0 for a mismatch,
    // negative for an error) counts as no match, and the queue is cleared so a bad signature
    // leaves nothing for a later OpenSslError.
    const int verified = EVP_PKEY_verify(verify.get(), der, static_cast<size_t>(derSize), digest, digestSize);
    ERR_clear_error();
    if (verified != 1) {
        error = "signature does not verify";
        return false;
    }
    return true;
}

bool DsaKeyFromCertificate(std::string_view text, DsaPublicKey& key, std::string& error, bool* expired) {
    // BIO_new_mem_buf takes an int length, so text longer than INT32_MAX is refused before the
    // narrowing cast.
    if (text.size() > INT32_MAX) {
        error = "no X.509 certificate";
        return false;
    }
    Bio pem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    Certificate certificate(pem ? PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr) : nullptr);
    // If PEM reading fails, the same bytes are tried as DER. Errors left by the failed PEM attempt
    // are cleared below in either case.
    if (!certificate) {
        const auto* der = reinterpret_cast<const unsigned char*>(text.data());
        certificate.reset(d2i_X509(nullptr, &der, static_cast<long>(text.size())));
    }
    ERR_clear_error();
    if (!certificate) {
        error = "neither the \"// BIG p\" blocks nor an X.509 certificate";
        return false;
    }
    // get0: the key belongs to the certificate and is only read while the certificate lives, never
    // freed here.
    EVP_PKEY* pkey = X509_get0_pubkey(certificate.get());
    BIGNUM* parts[4] = {};
    const char* names[4] = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                            OSSL_PKEY_PARAM_PUB_KEY};
    bool read = pkey != nullptr && EVP_PKEY_is_a(pkey, "DSA") == 1;
    // The loop stops at the first parameter that cannot be read. Parameters already read still get
    // owners on the next line, so each one is freed however the loop ends.
    for (size_t i = 0; read && i < 4; ++i) read = EVP_PKEY_get_bn_param(pkey, names[i], &parts[i]) == 1;
    const Bignum p(parts[0]), q(parts[1]), g(parts[2]), y(parts[3]);
    ERR_clear_error();
    if (!read) {
        error = "the certificate's key is not a DSA key";
        return false;
    }
    // Converted back to bytes, so the caller holds no OpenSSL objects; the BIGNUMs are freed on
    // return.
    key = {BignumBytes(p.get()), BignumBytes(q.get()), BignumBytes(g.get()), BignumBytes(y.get())};
    // X509_cmp_current_time is negative only when notAfter lies before the current time.
    if (expired != nullptr) *expired = X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0;
    return true;
}

uint32_t Crc32(std::string_view text) {
    // crc32 with a null buffer returns zlib's starting value, 0, which the second call continues
    // from; an empty string therefore gives 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return static_cast<uint32_t>(crc);
}

// Accepts both letter cases. out is cleared only after the length check, so an odd-length text
// leaves out untouched, while a bad digit leaves it partly filled. "4A" gives 4 << 4 | 10 = 74.
bool ParseHex(std::string_view text, Bytes& out) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

std::string HexText(const unsigned char* data, size_t size) {
    // Upper case, two digits per byte, high nibble first: byte 0x0F gives "0F", so leading zeros
    // are kept and the text is twice the byte count.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

}  // namespace keelson::s63
