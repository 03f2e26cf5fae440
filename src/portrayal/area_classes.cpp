// The object classes whose areas take part in the AREA_COMMON_A_, _L_ and _M_
// layers. The lists read in the order they are held; lookups go through a
// sorted copy of six-character keys built at compile time.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "portrayal/area_rules.h"

namespace keelson {
namespace {

// The six bytes of an acronym as one integer; 0 for any other length.
constexpr uint64_t ClassKey(std::string_view acronym) {
    // Any other length gives 0, which IsWellFormed keeps out of every list, so 0 can mean "not a
    // class".
    if (acronym.size() != 6) return 0;
    uint64_t key = 0;
    // Characters shift in first-highest, so numeric order of keys is byte order of the acronyms;
    // for example "ACHARE" sorts below "ACHBRT". Six bytes fill 48 of the 64 bits.
    for (char c : acronym) key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

// An insertion sort that can run at compile time: each new key slides down past the larger keys
// already placed. The lists can therefore be held in any order, while IsListed's binary search
// still gets the ascending keys it needs.
template <std::size_t N>
constexpr std::array<uint64_t, N> SortedKeys(const std::array<const char*, N>& classes) {
    std::array<uint64_t, N> keys{};
    for (std::size_t i = 0; i < N; ++i) {
        uint64_t key = ClassKey(classes[i]);
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
        keys[j] = key;
    }
    return keys;
}

// Every entry is six characters and none is listed twice.
template <std::size_t N>
constexpr bool IsWellFormed(const std::array<uint64_t, N>& keys) {
    for (std::size_t i = 0; i < N; ++i) {
        // After sorting, a repeated acronym sits next to its twin, so checking neighbours finds
        // every duplicate. A zero key marks an entry that is not six characters long.
        if (keys[i] == 0 || (i > 0 && keys[i - 1] == keys[i])) return false;
    }
    return true;
}

template <std::size_t N>
bool IsListed(const std::array<uint64_t, N>& keys, std::string_view acronym) {
    const uint64_t key = ClassKey(acronym);
    // A key of 0 returns false at once, without a search.
    return key != 0 && std::binary_search(keys.begin(), keys.end(), key);
}

// The entries are not in sorted order (for example "LNDRGN" comes before "LNDMRK"). SortedKeys
// orders them.
constexpr std::array<const char*, 41> kAreaCommonAClasses = {
    "AIRARE", "ACHBRT", "BUAARE", "BUISGL", "CAUSWY", "CRANES", "DAMCON", "DOCARE", "DRYDOC", "FLODOC",
    "FORSTC", "GATCON", "HULKES", "ICEARE", "LAKARE", "LNDRGN", "LNDMRK", "LOKBSN", "MARCUL", "MORFAC",
    "OFSPLF", "PONTON", "PRCARE", "PYLONS", "RAPIDS", "RIVERS", "RUNWAY", "SNDWAV", "SEAARE", "SBDARE",
    "SLCONS", "SILTNK", "SLOGRD", "SMCFAC", "TSSLPT", "TSEZNE", "TSSCRS", "TSSRON", "TUNNEL", "VEGATN",
    "UNSARE",
};

constexpr std::array<const char*, 87> kAreaCommonLClasses = {
    "ADMARE", "AIRARE", "ACHBRT", "ACHARE", "BERTHS", "BRIDGE", "BUAARE", "BUISGL", "CAUSWY", "CANALS",
    "CBLARE", "CTNARE", "CTSARE", "CONZNE", "COSARE", "CONVYR", "CRANES", "CUSZNE", "DAMCON", "DOCARE",
    "DRGARE", "DRYDOC", "DYKCON", "DMPGRD", "DWRTPT", "EXEZNE", "FAIRWY", "FERYRT", "FLODOC", "FSHZNE",
    "FSHFAC", "FSHGRD", "FORSTC", "FRPARE", "GATCON", "GRIDRN", "HRBARE", "HULKES", "ICEARE", "ICNARE",
    "ISTZNE", "LAKARE", "LNDMRK", "LOKBSN", "LOGPON", "LOCMAG", "MARCUL", "MIPARE", "MORFAC", "OBSTRN",
    "OFSPLF", "OSPARE", "PILBOP", "PIPARE", "PONTON", "PRCARE", "PRDARE", "PYLONS", "RADRNG", "RECTRC",
    "RESARE", "RIVERS", "RUNWAY", "SNDWAV", "SBDARE", "SPLARE", "SLCONS", "SILTNK", "SLOGRD", "SMCFAC",
    "SUBTLN", "SWPARE", "TESARE", "TS_PRH", "TS_PNH", "TS_PAD", "TS_TIS", "T_HMON", "T_NHMN", "T_TIMS",
    "TUNNEL", "TWRTPT", "UNSARE", "VEGATN", "WATTUR", "WEDKLP", "TS_FEB",
};

constexpr std::array<const char*, 52> kAreaCommonMClasses = {
    "ACHARE", "BRIDGE", "BERTHS", "CBLARE", "CTNARE", "CRANES", "CTSARE", "CHKPNT", "CONVYR", "DMPGRD",
    "DWRTPT", "FAIRWY", "FERYRT", "FSHFAC", "FSHGRD", "GATCON", "HRBFAC", "ICNARE", "ISTZNE", "LOCMAG",
    "MAGVAR", "MARCUL", "MIPARE", "OBSTRN", "OSPARE", "PILBOP", "PIPARE", "PRCARE", "PRDARE", "RECTRC",
    "RCTLPT", "RESARE", "SPLARE", "SMCFAC", "SUBTLN", "SWPARE", "TESARE", "TS_PRH", "TS_PNH", "TS_PAD",
    "TS_TIS", "T_HMON", "T_NHMN", "T_TIMS", "TIDEWY", "TSSCRS", "TSSLPT", "TSSRON", "TWRTPT", "WATTUR",
    "WEDKLP", "TS_FEB",
};

// The keys are computed during compilation. A mistyped acronym of the wrong length, or an entry
// listed twice, makes the static_asserts below fail the build.
constexpr auto kAreaCommonAKeys = SortedKeys(kAreaCommonAClasses);
constexpr auto kAreaCommonLKeys = SortedKeys(kAreaCommonLClasses);
constexpr auto kAreaCommonMKeys = SortedKeys(kAreaCommonMClasses);
static_assert(IsWellFormed(kAreaCommonAKeys));
static_assert(IsWellFormed(kAreaCommonLKeys));
static_assert(IsWellFormed(kAreaCommonMKeys));

}  // namespace

// Each answer is a binary search over 41, 87 or 52 sorted keys.
bool IsAreaCommonAClass(std::string_view acronym) { return IsListed(kAreaCommonAKeys, acronym); }
bool IsAreaCommonLClass(std::string_view acronym) { return IsListed(kAreaCommonLKeys, acronym); }
bool IsAreaCommonMClass(std::string_view acronym) { return IsListed(kAreaCommonMKeys, acronym); }

}  // namespace keelson
