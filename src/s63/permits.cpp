/*
 * Builds and decodes S-63 user permits and checks PERMIT.TXT cell permits against one HW_ID, using
 * Blowfish-ECB, CRC-32 and hex helpers. ReadPermitFile loads a file's text, and ReadPermitText
 * walks its sections, handing each line under :ENC to CheckCellPermit. That function records a
 * state and a reason instead of failing, so each such line yields a CellPermit that carries its
 * file and line number. Short texts are padded to one Blowfish block with count-valued padding,
 * and the same padding is used to check what a decryption yields.
 */
#include "s63/permits.h"

#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

namespace keelson::s63 {
namespace {

constexpr size_t kHwIdLength = 5;
// 16 hex digits of encrypted HW_ID, 8 of CRC-32, 4 for the two M_ID characters.
constexpr size_t kUserPermitLength = 28;
// Cell name 8, expiry 8, then three encrypted values of 16 hex digits each.
constexpr size_t kCellPermitLength = 64;

// A short plain text padded to one Blowfish block the way S-63 pads it:
// each added byte holds the count of bytes added.
Bytes PaddedBlock(std::string_view text) {
    Bytes block(text.begin(), text.end());
    // A 5-character HW_ID gets three bytes of 3; a 4-byte CRC gets four bytes of 4; an 8-byte text
    // gets a whole extra block of eight 8s.
    const auto pad = static_cast<unsigned char>(8 - block.size() % 8);
    block.insert(block.end(), pad, pad);
    return block;
}

// The key is the text's characters as they stand, with no hex decoding.
Bytes KeyOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool IsUpperHex(std::string_view text) {
    // Lower-case hex digits are refused, so permits and user permits must be in upper case.
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool IsDate(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    // Only month 1 to 12 and day 1 to 31 are checked; any four digits pass as the year.
    const int month = std::stoi(std::string(text.substr(4, 2)));
    const int day = std::stoi(std::string(text.substr(6, 2)));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string CrcHex(uint32_t crc) {
    // Most significant byte first, so the hex reads as the CRC's value.
    const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                    static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return HexText(bytes, 4);
}

}  // namespace

bool ValidHwId(std::string_view hwId) {
    if (hwId.size() != kHwIdLength) return false;
    for (char c : hwId) {
        // Control characters, space, DEL and non-ASCII bytes are refused; other printable ASCII
        // characters pass.
        if (c <= ' ' || static_cast<unsigned char>(c) > 126) return false;
    }
    return true;
}

std::string MakeUserPermit(std::string_view hwId, std::string_view mKey, std::string_view mId, std::string& error) {
    if (!ValidHwId(hwId) || mKey.size() != kHwIdLength || mId.size() != 2) {
        error = "SSE 18: HW_ID, M_KEY or M_ID of the wrong form";
        return {};
    }
    const Bytes block = PaddedBlock(hwId);
    Bytes encrypted;
    if (!BlowfishEcb(true, KeyOf(mKey), block.data(), block.size(), encrypted, error)) return {};
    const std::string cipher = HexText(encrypted.data(), encrypted.size());
    return cipher + CrcHex(Crc32(cipher)) + HexText(reinterpret_cast<const unsigned char*>(mId.data()), mId.size());
}

bool DecodeUserPermit(std::string_view userPermit, std::string_view mKey, std::string& hwId, std::string& error) {
    Bytes cipher;
    if (userPermit.size() != kUserPermitLength || !IsUpperHex(userPermit) ||
        !ParseHex(userPermit.substr(0, 16), cipher)) {
        error = "SSE 17: user permit is invalid (not 28 hexadecimal digits)";
        return false;
    }
    // The CRC is taken over the 16 cipher characters as text, not over their decoded bytes.
    if (CrcHex(Crc32(userPermit.substr(0, 16))) != userPermit.substr(16, 8)) {
        error = "SSE 17: user permit is invalid (checksum is incorrect)";
        return false;
    }
    Bytes plain;
    // A wrong-length M_KEY stops before decryption and leaves error empty, so the default reason
    // is filled in.
    if (mKey.size() != kHwIdLength || !BlowfishEcb(false, KeyOf(mKey), cipher.data(), cipher.size(), plain, error)) {
        if (error.empty()) error = "M_KEY must be 5 characters";
        error = "SSE 18: HW_ID not decrypted: " + error;
        return false;
    }
    hwId.assign(plain.begin(), plain.begin() + kHwIdLength);
    // The block must be the HW_ID plus three bytes of 3; a wrong M_KEY shows here as a padding or
    // character mismatch, hence the hint in the message.
    if (plain != PaddedBlock(hwId) || !ValidHwId(hwId)) {
        error = "SSE 18: HW_ID is incorrect format (wrong M_KEY?)";
        hwId.clear();
        return false;
    }
    return true;
}

const char* StateName(CellPermit::State state) {
    switch (state) {
        case CellPermit::State::kValid:
            return "valid";
        case CellPermit::State::kExpired:
            return "expired";
        case CellPermit::State::kWrongHwId:
            return "wrong HW_ID";
        case CellPermit::State::kUndecodable:
            return "undecodable";
        case CellPermit::State::kMalformed:
            break;
    }
    // kMalformed and any value outside the enum both give "malformed".
    return "malformed";
}

CellPermit CheckCellPermit(std::string_view line, std::string_view hwId, std::string_view today) {
    CellPermit permit;
    permit.line = std::string(line);
    // body runs up to the first comma, or is the whole line when there is none.
    const std::string_view body = line.substr(0, std::min(line.find(','), line.size()));
    // The cell name is kept even for a malformed line, so the permit can still be found by cell
    // and its reason reported.
    if (line.size() >= 8) permit.cell = std::string(line.substr(0, 8));
    // ",SLI,EDTN,DATA-SERVER-ID,comment": the data server is the fourth field.
    std::vector<std::string> fields;
    // The rest starts with the comma, so the first field read is empty and the data server's field
    // lands at index 3.
    std::stringstream rest{std::string(line.substr(std::min(line.size(), body.size())))};
    for (std::string field; std::getline(rest, field, ',');) fields.push_back(field);
    if (fields.size() > 3) permit.dataServer = fields[3];
    if (body.size() != kCellPermitLength) {
        permit.why = "SSE 12: cell permit format is incorrect (" + std::to_string(body.size()) +
                     " characters, not 64)";
        return permit;
    }
    permit.expiry = std::string(body.substr(8, 8));
    Bytes eck1, eck2, ecs;
    // substr(16) checks all three hex fields for upper case at once; each is 16 digits, one 8-byte
    // Blowfish block.
    if (!IsDate(permit.expiry) || !IsUpperHex(body.substr(16)) || !ParseHex(body.substr(16, 16), eck1) ||
        !ParseHex(body.substr(32, 16), eck2) || !ParseHex(body.substr(48, 16), ecs)) {
        permit.why = "SSE 12: cell permit format is incorrect (expiry date or hexadecimal keys)";
        return permit;
    }
    // The permit is encrypted for HW_ID with its own first character added.
    const Bytes hwKey = KeyOf(std::string(hwId) + std::string(hwId.substr(0, 1)));
    Bytes check;
    std::string error;
    if (!ValidHwId(hwId)) {
        permit.why = "SSE 18: HW_ID is incorrect format";
        return permit;
    }
    // Missing Blowfish support marks the permit kUndecodable, so the message does not blame the
    // HW_ID.
    if (!BlowfishAvailable(error)) {
        permit.state = CellPermit::State::kUndecodable;
        permit.why = "cell permit not decodable here: " + error;
        return permit;
    }
    if (!BlowfishEcb(false, hwKey, ecs.data(), ecs.size(), check, error)) {
        permit.why = "cell permit not checked: " + error;
        return permit;
    }
    // ECS must decrypt to the CRC-32 of the first 48 characters (cell, expiry, ECK1, ECK2 as
    // text), most significant byte first, followed by four bytes of 4.
    const uint32_t crc = Crc32(body.substr(0, 48));
    const Bytes expected = PaddedBlock(std::string(
        {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)}));
    if (check != expected) {
        permit.state = CellPermit::State::kWrongHwId;
        permit.why = "SSE 13: cell permit is invalid (checksum is incorrect) or was issued for another HW_ID";
        return permit;
    }
    if (!BlowfishEcb(false, hwKey, eck1.data(), eck1.size(), permit.key1, error) ||
        !BlowfishEcb(false, hwKey, eck2.data(), eck2.size(), permit.key2, error)) {
        permit.why = "SSE 21: cell keys not decrypted: " + error;
        return permit;
    }
    permit.key1.resize(kHwIdLength);  // the rest is padding
    permit.key2.resize(kHwIdLength);
    // YYYYMMDD strings compare as dates: a permit expiring today is still valid, and only an
    // expiry before today is expired.
    permit.state = permit.expiry < today ? CellPermit::State::kExpired : CellPermit::State::kValid;
    return permit;
}

bool ReadPermitText(std::string_view text, const std::string& source, std::string_view hwId, std::string_view today,
                    std::vector<CellPermit>& permits, std::string& error) {
    std::stringstream lines{std::string(text)};
    bool inEnc = false;
    bool sawEnc = false;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line[0] == ':') {
            // :DATE, :VERSION, :ECS and :ENC open sections; merged files repeat them.
            inEnc = line.rfind(":ENC", 0) == 0;
            sawEnc = sawEnc || inEnc;
            continue;
        }
        if (!inEnc) continue;
        CellPermit permit = CheckCellPermit(line, hwId, today);
        // number counts every line, blank and header lines included, so it matches the line's
        // position in the file.
        permit.source = source + ":" + std::to_string(number);
        permits.push_back(std::move(permit));
    }
    // A text with an :ENC header and no permit lines still succeeds, with no permits.
    if (!sawEnc) {
        error = "no :ENC section";
        return false;
    }
    return true;
}

bool ReadPermitFile(const std::string& path, std::string_view hwId, std::string_view today,
                    std::vector<CellPermit>& permits, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot be opened";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return ReadPermitText(text.str(), path, hwId, today, permits, error);
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // UTC, matching the timegm used when days to expiry are counted.
    gmtime_r(&now, &utc);
    char text[9];
    // Nine bytes hold the eight digits and the terminating NUL.
    std::strftime(text, sizeof text, "%Y%m%d", &utc);
    return text;
}

}  // namespace keelson::s63
