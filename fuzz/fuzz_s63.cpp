// libFuzzer target for the readers of S-63 files that come from outside:
// every input is read as a PERMIT.TXT, a signature file, a scheme
// administrator's key (IHO.PUB or an X.509 certificate) and a zip archive
// (what a cell decrypts to), so one corpus serves all four.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "s63/permits.h"
#include "s63/signature.h"
#include "s63/zip_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace keelson::s63;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<CellPermit> permits;
    std::string error;
    ReadPermitText(text, "PERMIT.TXT", "12345", "20261217", permits, error);

    SignatureFile signature;
    if (ParseSignatureFile(text, signature, error) == SignatureFault::kNone) {
        // What the SA's signature covers reads as a key of its own.
        DsaPublicKey key;
        if (!ParsePublicKey(signature.keyText, key, error)) __builtin_trap();
    }
    DsaPublicKey key;
    bool expired = false;
    ParsePublicKey(text, key, error, &expired);

    const Bytes archive(data, data + size);
    std::string name;
    Bytes contents;
    if (LooksLikeZip(archive)) ReadFirstZipEntry(archive, name, contents, error);
    return 0;
}
