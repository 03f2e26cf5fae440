// Permits, zip entries and signature files of S-63 exchange sets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "s63/permits.h"
#include "s63/signature.h"
#include "s63/zip_entry.h"

namespace keelson::s63 {
namespace {

// Copies the characters of a string into a byte vector.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Pads to a whole 8-byte block, with each pad byte holding the pad count (1 to 8, a full block
// when already aligned): "ABCDE" gets three bytes of 3, a 4-byte CRC gets four bytes of 4. It then
// encrypts with the key bytes; a failure is recorded by EXPECT while the helper still returns.
Bytes Encrypt(const std::string& key, Bytes plain) {
    const auto pad = static_cast<unsigned char>(8 - plain.size() % 8);
    plain.insert(plain.end(), pad, pad);
    Bytes out;
    std::string error;
    EXPECT_TRUE(BlowfishEcb(true, Text(key), plain.data(), plain.size(), out, error)) << error;
    return out;
}

// A cell permit as a data server writes it for `hwId`; `tamper` changes
// one character of the ECS.
std::string CellPermitLine(const std::string& cell, const std::string& expiry, const std::string& hwId,
                           bool tamper = false) {
    // The key is the hardware ID followed by its first character: a 5-character ID gives 6 key
    // bytes.
    const std::string key = hwId + hwId.substr(0, 1);
    const Bytes eck1 = Encrypt(key, Text("ABCDE")), eck2 = Encrypt(key, Text("FGHIJ"));
    // The head is the cell name, the expiry and the first 8 encrypted bytes of each key as hex.
    // Its CRC-32 is encrypted big-endian to form the check value appended after it.
    const std::string head = cell + expiry + HexText(eck1.data(), 8) + HexText(eck2.data(), 8);
    const uint32_t crc = Crc32(head);
    const Bytes crcBytes = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                            static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    const Bytes ecs = Encrypt(key, crcBytes);
    std::string line = head + HexText(ecs.data(), 8);
    // Position 60 lies in the check value, which follows the 48-character head.
    if (tamper) line[60] = line[60] == '0' ? '1' : '0';
    // Trailing comma fields; the fourth is read back as dataServer.
    return line + ",0,1,GB,test";
}

// The permit is built from a hardware ID, M_KEY and M_ID, and decoding it with the same M_KEY must
// give back the hardware ID.
TEST(UserPermit, ReproducesTheIhoTestPermitAndDecodesIt) {
    std::string error;
    EXPECT_EQ(MakeUserPermit("12345", "10121", "10", error), "66B5CBFDF7E4139D5B6086C23130") << error;
    std::string hwId;
    ASSERT_TRUE(DecodeUserPermit("66B5CBFDF7E4139D5B6086C23130", "10121", hwId, error)) << error;
    EXPECT_EQ(hwId, "12345");
}

TEST(UserPermit, RefusesBadForms) {
    const struct {
        const char* permit;
        const char* mKey;
        const char* sse;
    } cases[] = {
        {"66B5CBFDF7E4139D5B6086C2313", "10121", "SSE 17"},   // 27 characters
        {"66B5CBFDF7E4139D5B6086C33130", "10121", "SSE 17"},  // checksum
        {"66B5CBFDF7E4139D5B6086C23130", "99999", "SSE 18"},  // another M_KEY
    };
    for (const auto& row : cases) {
        std::string hwId, error;
        EXPECT_FALSE(DecodeUserPermit(row.permit, row.mKey, hwId, error)) << row.permit;
        // rfind(x, 0) == 0 tests that the error starts with the expected SSE code.
        EXPECT_EQ(error.rfind(row.sse, 0), 0u) << row.permit << ": " << error;
    }
}

// Every line is checked against hardware ID "12345" and a fixed today. A past expiry gives
// kExpired. A permit made for another ID or with a changed check value gives kWrongHwId. A line
// one character short, or an expiry that is no calendar date, gives kMalformed.
TEST(CellPermit, StatesAndKeys) {
    const struct {
        std::string line;
        CellPermit::State state;
    } cases[] = {
        {CellPermitLine("GB100001", "20301231", "12345"), CellPermit::State::kValid},
        {CellPermitLine("GB100001", "20200101", "12345"), CellPermit::State::kExpired},
        {CellPermitLine("GB100001", "20301231", "54321"), CellPermit::State::kWrongHwId},
        {CellPermitLine("GB100001", "20301231", "12345", true), CellPermit::State::kWrongHwId},
        {CellPermitLine("GB100001", "20301231", "12345").substr(1), CellPermit::State::kMalformed},
        {CellPermitLine("GB100001", "20301399", "12345"), CellPermit::State::kMalformed},
    };
    for (const auto& row : cases) {
        const CellPermit permit = CheckCellPermit(row.line, "12345", "20261217");
        EXPECT_EQ(StateName(permit.state), std::string(StateName(row.state))) << row.line << ": " << permit.why;
        if (permit.state == CellPermit::State::kValid) {
            // The keys come back as the 5 plain bytes, with the padding removed.
            EXPECT_EQ(permit.key1, Text("ABCDE"));
            EXPECT_EQ(permit.key2, Text("FGHIJ"));
            EXPECT_EQ(permit.dataServer, "GB");
        }
    }
}

TEST(PermitText, ReadsMergedFilesAndRefusesOneWithoutEnc) {
    const std::string text = ":DATE 20261201 10:00\r\n:VERSION 2\r\n:ENC\r\n" + CellPermitLine("GB100001", "20301231", "12345") +
                             "\r\n:ECS\r\n:DATE 20261202 10:00\n:VERSION 2\n:ENC\n" +
                             CellPermitLine("FR200002", "20301231", "12345") + "\n:ECS\n";
    std::vector<CellPermit> permits;
    std::string error;
    ASSERT_TRUE(ReadPermitText(text, "PERMIT.TXT", "12345", "20261217", permits, error)) << error;
    ASSERT_EQ(permits.size(), 2u);
    EXPECT_EQ(permits[0].cell, "GB100001");
    EXPECT_EQ(permits[1].cell, "FR200002");
    EXPECT_EQ(permits[1].source, "PERMIT.TXT:9");
    EXPECT_FALSE(ReadPermitText(":DATE 20261201\n", "P", "12345", "20261217", permits, error));
}

// Builds one local file header with little-endian fields, in this order: signature, version 20,
// flags 0, method 8 or 0, zero time and date, CRC-32 of the uncompressed bytes, compressed size,
// uncompressed size, name length and extra length 0. The name and data follow. With these field
// widths the uncompressed size starts at offset 22.
Bytes ZipOf(const std::string& name, const Bytes& contents, bool deflated) {
    Bytes data = contents;
    if (deflated) {
        z_stream stream{};
        // Negative window bits give a raw deflate stream with no zlib header, as zip entries store
        // it.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // The output buffer is the input size plus 64 bytes, and is then cut to total_out.
        data.assign(contents.size() + 64, 0);
        stream.next_in = const_cast<Bytef*>(contents.data());
        stream.avail_in = static_cast<uInt>(contents.size());
        stream.next_out = data.data();
        stream.avail_out = static_cast<uInt>(data.size());
        deflate(&stream, Z_FINISH);
        data.resize(stream.total_out);
        deflateEnd(&stream);
    }
    // Writes `width` bytes, low byte first.
    auto le = [](Bytes& out, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    Bytes zip;
    le(zip, 0x04034b50, 4);
    le(zip, 20, 2);
    le(zip, 0, 2);
    le(zip, deflated ? 8 : 0, 2);
    le(zip, 0, 4);  // time, date
    le(zip, static_cast<uint32_t>(crc32(0, contents.data(), static_cast<uInt>(contents.size()))), 4);
    le(zip, static_cast<uint32_t>(data.size()), 4);
    le(zip, static_cast<uint32_t>(contents.size()), 4);
    le(zip, static_cast<uint32_t>(name.size()), 2);
    le(zip, 0, 2);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    zip.insert(zip.end(), {'P', 'K', 1, 2});  // where a central directory would begin
    return zip;
}

TEST(ZipEntry, RefusesAClaimedSizeItsDataCannotHold) {
    const Bytes contents = Text("a small cell");
    for (bool deflated : {false, true}) {
        Bytes zip = ZipOf("GB100001.000", contents, deflated);
        // 0x7F7F7F7F as the uncompressed size: the reader must refuse it with a "claims" error
        // before filling out.
        for (int i = 0; i < 4; ++i) zip[22 + i] = 0x7F;  // uncompressed size: near 2 GB
        std::string name, error;
        Bytes out;
        EXPECT_FALSE(ReadFirstZipEntry(zip, name, out, error)) << deflated;
        EXPECT_NE(error.find("claims"), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
}

TEST(ZipEntry, ReadsStoredAndDeflatedAndRefusesDamage) {
    // 5000 repeated characters make the deflated form much shorter than the stored one.
    const Bytes contents = Text(std::string(5000, 'x') + "the cell");
    for (bool deflated : {false, true}) {
        const Bytes zip = ZipOf("GB100001.000", contents, deflated);
        std::string name, error;
        Bytes out;
        ASSERT_TRUE(ReadFirstZipEntry(zip, name, out, error)) << error;
        EXPECT_EQ(name, "GB100001.000");
        EXPECT_EQ(out, contents);

        Bytes cut(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2));
        EXPECT_FALSE(ReadFirstZipEntry(cut, name, out, error)) << deflated;
        Bytes flipped = zip;
        // The last four bytes are the trailer, so size - 10 lies inside the entry's data, and the
        // change must fail the CRC or the inflate.
        flipped[zip.size() - 10] ^= 0x55;
        EXPECT_FALSE(ReadFirstZipEntry(flipped, name, out, error)) << deflated;
    }
    std::string name, error;
    Bytes out;
    EXPECT_FALSE(ReadFirstZipEntry(Text("not a zip at all"), name, out, error));
}

// A signature file in the form data servers write: the numbers of `key`
// wrapped or on one line, with the headers as given.
std::string OfficialSignature(bool wrap, const std::string& bigP = "// BIG p") {
    const Bytes r(20, 0x12), s(20, 0x00), p(64, 0xA1), q(20, 0x0B), g(64, 0x3C), y(64, 0xF0);
    return "// Signature part R:\r\n" + SignatureNumber(r, 10, false) + "// Signature part S:\r\n" +
           SignatureNumber(s, 10, false) + "// signature PART r:\r\n" + SignatureNumber(q, 10, false) +
           "// Signature part S:\r\n" + SignatureNumber(r, 10, false) + bigP + "\r\n" +
           SignatureNumber(p, 32, wrap) + "// BIG q\r\n" + SignatureNumber(q, 10, false) + "// Big g\r\n" +
           SignatureNumber(g, 32, wrap) + "// BIG y\r\n" + SignatureNumber(y, 32, wrap);
}

// Replaces the first occurrence. A missing `from` fails the test and returns the text unchanged,
// so a stale case cannot pass unnoticed.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The third character is mapped between a cell's digit and a signature letter in both directions,
// keeping case; a character with no mapping gives an empty name.
TEST(SignatureFile, Names) {
    EXPECT_EQ(SignatureName("GB100001.000"), "GBI00001.000");
    EXPECT_EQ(SignatureName("FR600002.003"), "FRN00002.003");
    EXPECT_EQ(SignatureName("US5BOSCD.000"), "USMBOSCD.000");
    EXPECT_EQ(SignatureName("GBX00001.000"), "");
    EXPECT_EQ(SignedName("GBI00001.000"), "GB100001.000");
    EXPECT_EQ(SignedName("usmboscd.000"), "us5boscd.000");
    EXPECT_EQ(SignedName("GB100001.000"), "");
}

// fileR and fileS come from the first pair and keyR from the second. The zero S keeps all 20
// bytes, and keyText runs from the p header through the final CRLF.
TEST(SignatureFile, ReadsTheDataServersFormAndKeepsTheKeyBytesAsTheyStand) {
    for (bool wrap : {false, true}) {
        const std::string text = OfficialSignature(wrap, "// Big p");
        SignatureFile signature;
        std::string error;
        ASSERT_EQ(ParseSignatureFile(text, signature, error), SignatureFault::kNone) << wrap << ": " << error;
        EXPECT_EQ(signature.fileR, Bytes(20, 0x12));
        EXPECT_EQ(signature.fileS, Bytes(20, 0x00));  // leading zeros kept
        EXPECT_EQ(signature.keyR, Bytes(20, 0x0B));
        EXPECT_EQ(signature.key.p, Bytes(64, 0xA1));
        EXPECT_EQ(signature.key.y, Bytes(64, 0xF0));
        // Hashed as written: the header's case, the wrapping and the last CRLF stay.
        EXPECT_EQ(signature.keyText, text.substr(text.find("// Big p")));
        DsaPublicKey key;
        ASSERT_TRUE(ParsePublicKey(signature.keyText, key, error)) << error;
        EXPECT_EQ(key.g, Bytes(64, 0x3C));
    }
}

// Each case differs from a valid file in one respect. All give kFormat, except removing the second
// pair, which gives kNoAdministratorSignature. ParsePublicKey must then refuse a key whose last
// number lacks its full stop, and plain text.
TEST(SignatureFile, RefusesEveryOtherForm) {
    const std::string good = OfficialSignature(true);
    // The first R number as written. Dropping its first five characters removes one group and the
    // space after it.
    const std::string firstR = SignatureNumber(Bytes(20, 0x12), 10, false);
    const struct {
        const char* why;
        std::string text;
        SignatureFault fault;
    } cases[] = {
        {"numbers without the full stop", Replaced(good, "1212.\r\n", "1212\r\n"), SignatureFault::kFormat},
        {"lower-case digits", Replaced(good, "A1A1", "a1a1"), SignatureFault::kFormat},
        {"LF line ends", Replaced(good, "// BIG q\r\n", "// BIG q\n"), SignatureFault::kFormat},
        {"no CRLF after the last line", good.substr(0, good.size() - 2), SignatureFault::kFormat},
        {"a group of three digits", Replaced(good, "1212 1212.", "1212 121."), SignatureFault::kFormat},
        {"two spaces between groups", Replaced(good, "1212 1212", "1212  1212"), SignatureFault::kFormat},
        {"R one group short", Replaced(good, firstR, firstR.substr(5)), SignatureFault::kFormat},
        {"text after BIG y", good + "// BIG z\r\n", SignatureFault::kFormat},
        {"a blank line", "\r\n" + good, SignatureFault::kFormat},
        {"eight groups a line", Replaced(good, "A1A1 A1A1 A1A1 A1A1 A1A1 A1A1 A1A1 A1A1 A1A1",
                                         "A1A1 A1A1 A1A1 A1A1 A1A1 A1A1 A1A1 A1A1\r\nA1A1"),
         SignatureFault::kFormat},
        {"no SA signature", good.substr(0, good.find("// signature PART r:")) + good.substr(good.find("// BIG p")),
         SignatureFault::kNoAdministratorSignature},
    };
    for (const auto& row : cases) {
        SignatureFile signature;
        std::string error;
        EXPECT_EQ(ParseSignatureFile(row.text, signature, error), row.fault) << row.why;
    }
    DsaPublicKey key;
    std::string error;
    const std::string keyText = good.substr(good.find("// BIG p"));
    EXPECT_FALSE(ParsePublicKey(Replaced(keyText, "F0F0.", "F0F0"), key, error));
    EXPECT_FALSE(ParsePublicKey("not a key at all", key, error));
}

}  // namespace
}  // namespace keelson::s63
