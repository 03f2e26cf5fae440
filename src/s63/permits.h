// S-63 permits: the user permit an installation is known by, the cell
// permits of PERMIT.TXT and the cell keys they carry for one HW_ID.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "s63/s63_crypto.h"

namespace keelson::s63 {

// HW_ID: five ASCII characters.
bool ValidHwId(std::string_view hwId);

// The 28-character user permit: Blowfish-ECB of HW_ID under M_KEY as 16 hex
// digits, the CRC-32 of those 16 characters as 8, then M_ID's two
// characters as hex. Empty, with `error`, when an input is malformed.
std::string MakeUserPermit(std::string_view hwId, std::string_view mKey, std::string_view mId, std::string& error);
// HW_ID back out of a user permit under M_KEY. False, with `error` naming
// the S-63 message (SSE 17 check value, SSE 18 HW_ID format), otherwise.
bool DecodeUserPermit(std::string_view userPermit, std::string_view mKey, std::string& hwId, std::string& error);

// One cell permit line of PERMIT.TXT after :ENC:
// CELLNAME(8) EXPIRY(8) ECK1(16) ECK2(16) ECS(16), then ",SLI,EDTN,DS,comment".
struct CellPermit {
    enum class State { kValid, kExpired, kMalformed, kWrongHwId, kUndecodable };
    std::string line;      // as it stands
    std::string source;    // the permit file and line number
    std::string cell;      // its cell name
    std::string expiry;    // YYYYMMDD
    std::string dataServer;
    State state = State::kMalformed;
    std::string why;       // for kMalformed, kWrongHwId and kUndecodable (no Blowfish here)
    Bytes key1, key2;      // the 5-byte cell keys, for kValid and kExpired
};
const char* StateName(CellPermit::State state);

// Checks one cell permit line under HW_ID at `today` (YYYYMMDD).
CellPermit CheckCellPermit(std::string_view line, std::string_view hwId, std::string_view today);

// The cell permits of one PERMIT.TXT text: :DATE, :VERSION and :ECS lines
// pass, the lines after :ENC are cell permits; several data servers'
// files merged in one keep each section. False, with `error`, when the text
// has no :ENC section.
bool ReadPermitText(std::string_view text, const std::string& source, std::string_view hwId, std::string_view today,
                    std::vector<CellPermit>& permits, std::string& error);
bool ReadPermitFile(const std::string& path, std::string_view hwId, std::string_view today,
                    std::vector<CellPermit>& permits, std::string& error);

// Today as YYYYMMDD (UTC).
std::string Today();

}  // namespace keelson::s63
