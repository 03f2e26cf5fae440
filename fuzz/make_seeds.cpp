// Writes small synthetic ISO 8211 files, one per form the reader handles,
// into the directory given as the only argument: seeds for fuzz_iso8211.
#include <cstdio>
#include <string>

#include "support/iso8211_writer.h"

using namespace keelson::testing;

namespace {

// Every seed starts from this same descriptive record, so data records can use any of these tags;
// the "0000" entry lists tag pairs placing VRID under 0001 and ATTV and SG2D under VRID, and a
// leading '*' in a descriptor marks the labels that repeat.
Iso8211Writer Ddr() {
    Iso8211Writer writer;
    writer.Define({"0000", '0', '0', "", "0001VRIDVRIDATTVVRIDSG2D", ""});
    writer.Define({"0001", '0', '5', "ISO/IEC 8211 Record Identifier", "", "(b12)"});
    writer.Define({"VRID", '1', '6', "Vector record identifier field", "RCNM!RCID!RVER!RUIN", "(b11,b14,b12,b11)"});
    writer.Define({"ATTV", '2', '6', "Vector record attribute field", "*ATTL!ATVL", "(b12,A)"});
    writer.Define({"VRPT", '2', '6', "Vector record pointer field", "*NAME!ORNT!USAG!TOPI!MASK", "(B(40),4b11)"});
    writer.Define({"SG2D", '2', '5', "2-D coordinate field", "*YCOO!XCOO", "(2b24)"});
    writer.Define({"SG3D", '2', '5', "3-D coordinate field", "*YCOO!XCOO!VE3D", "(3b24)"});
    writer.Define({"NATF", '2', '6', "Feature record national attribute field", "*ATTL!ATVL", "(b12,A)"});
    writer.Define({"FOID", '1', '5', "Feature object identifier field", "AGEN!FIDN!FIDS", "(b12,b14,b12)"});
    writer.Define({"LNAM", '1', '5', "Long names", "LNAM!RIND", "(B(64),b11)"});
    writer.Define({"MIXD", '1', '6', "Every format", "A!B!C!D!E!F!G!H!I!J!K!L!M!N!O",
                   "(A(2),I(5),R(4),b11,b12,b14,b21,b22,b24,b44,b48,C,S,I,R)"});
    // One repetition is a text and two 1-byte values; the record gives "x", 1, 2 then "y", 3, 4.
    writer.Define({"NEST", '2', '6', "Nested groups", "*A!B!C", "(2(A,2(b11)))"});
    return writer;
}

// Eight bytes in the widths VRID declares: a 1-byte RCNM, a 4-byte RCID, then 1 as the 2-byte RVER
// and 1 as the 1-byte RUIN.
std::string Vrid(uint8_t rcnm, uint32_t rcid) { return UInt(rcnm, 1) + UInt(rcid, 4) + UInt(1, 2) + UInt(1, 1); }

// `pairs` tuples of `width` signed 4-byte values, each i*1000-50000+k; Coordinates(2, 2) gives
// -50000, -49999, -49000, -48999 in 16 bytes.
std::string Coordinates(int pairs, int width) {
    std::string out;
    for (int i = 0; i < pairs; ++i) {
        for (int k = 0; k < width; ++k) out += Int(i * 1000 - 50000 + k, 4);
    }
    return out;
}

// Four records numbered first to first+3 in their 0001 field, so the set can follow other records
// without reusing an identifier.
void AddTypicalRecords(Iso8211Writer& writer, int first) {
    writer.AddRecord({{"0001", UInt(first, 2)},
                      {"VRID", Vrid(110, first)},
                      {"ATTV", UInt(116, 2) + Text("Name") + UInt(87, 2) + Text("1,2")},
                      {"SG3D", Coordinates(3, 3)}});
    writer.AddRecord({{"0001", UInt(first + 1, 2)},
                      {"VRID", Vrid(130, first + 1)},
                      {"VRPT", Name(120, 5) + UInt(1, 1) + UInt(1, 1) + UInt(1, 1) + UInt(255, 1) + Name(120, 6) +
                                   UInt(2, 1) + UInt(1, 1) + UInt(2, 1) + UInt(255, 1)},
                      {"SG2D", Coordinates(4, 2)}});
    writer.AddRecord({{"0001", UInt(first + 2, 2)},
                      {"FOID", UInt(550, 2) + UInt(123456, 4) + UInt(1, 2)},
                      {"LNAM", LongName(550, 123456, 1) + UInt(1, 1)},
                      {"MIXD", std::string("ab00012") + "12.5" + UInt(1, 1) + UInt(2, 2) + UInt(3, 4) + Int(-1, 1) +
                                   Int(-2, 2) + Int(-3, 4) + Float32(1.5f) + Float64(2.5) + Text("c") + Text("-7") +
                                   Text("42") + Text("3.5e2")},
                      {"NEST", Text("x") + UInt(1, 1) + UInt(2, 1) + Text("y") + UInt(3, 1) + UInt(4, 1)}});
    // The last record writes its own terminators: its 0001 value carries kFT, and the UCS-2 NATF
    // value ends in kFT and a zero byte, the two-byte form.
    RecordOptions national;
    national.terminateFields = false;
    writer.AddRecord({{"0001", UInt(first + 3, 2) + kFT},
                      {"NATF", UInt(301, 2) + Ucs2Text(u"\u00c9tats") + UInt(302, 2) + Ucs2Text(u"x") + kFT + '\0'}},
                     national);
}

// True only when every byte is written and the close succeeds; the file is closed even after a
// short write.
bool Save(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    ok &= Save(dir, "ddr_only.000", Ddr().Bytes());

    Iso8211Writer typical = Ddr();
    AddTypicalRecords(typical, 1);
    ok &= Save(dir, "typical.000", typical.Bytes());

    Iso8211Writer sizes = Ddr();
    RecordOptions small;
    small.useSizes = true;
    // One-digit entry sizes: 0001 holds 2 data bytes and VRID 8, so with their terminators both
    // lengths, and positions 0 and 3, still fit.
    small.sizes = {1, 1, 4};
    RecordOptions wide;
    wide.useSizes = true;
    wide.sizes = {9, 9, 4};
    sizes.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 1)}}, small);
    sizes.AddRecord({{"0001", UInt(2, 2)}, {"VRID", Vrid(120, 2)}}, wide);
    ok &= Save(dir, "entry_sizes.000", sizes.Bytes());

    Iso8211Writer reused = Ddr();
    RecordOptions leader;
    // A leader identifier of 'R' has the reader keep this record's leader and directory; the three
    // records after it carry only a field area with the same field sizes.
    leader.leaderIdentifier = 'R';
    RecordOptions areaOnly;
    areaOnly.fieldAreaOnly = true;
    reused.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 1)}, {"SG2D", Coordinates(2, 2)}}, leader);
    for (int i = 2; i < 5; ++i) {
        reused.AddRecord({{"0001", UInt(i, 2)}, {"VRID", Vrid(110, i)}, {"SG2D", Coordinates(2, 2)}}, areaOnly);
    }
    ok &= Save(dir, "reused_leader.000", reused.Bytes());

    Iso8211Writer zeroShort = Ddr();
    RecordOptions zero;
    zero.zeroLength = true;
    zeroShort.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 1)}}, zero);
    zeroShort.AddRecord({{"0001", UInt(2, 2)}, {"ATTV", UInt(1, 2) + Text("z")}}, zero);
    ok &= Save(dir, "zero_length.000", zeroShort.Bytes());

    Iso8211Writer zeroLong = Ddr();
    // 12600 pairs of two 4-byte values make 100800 bytes of SG2D, more than the five digits of a
    // record length can count.
    zeroLong.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(120, 1)}, {"SG2D", Coordinates(12600, 2)}});
    zeroLong.AddRecord({{"0001", UInt(2, 2)}, {"VRID", Vrid(120, 2)}});
    ok &= Save(dir, "zero_length_long.000", zeroLong.Bytes());

    // The record length leaves out the last data byte and the FT.
    Iso8211Writer recovery = Ddr();
    // The record begins with its five-digit length, overwritten with the size less two: a 60-byte
    // record gets "00058". Records 2 to 5 follow, where reading has to pick up again.
    std::string record = EncodeRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 1)}}, {}, EntrySizes{});
    record.replace(0, 5, "000" + std::to_string(record.size() - 2));
    recovery.AddRaw(record);
    AddTypicalRecords(recovery, 2);
    ok &= Save(dir, "missing_terminator.000", recovery.Bytes());

    Iso8211Writer noDirectoryEnd = Ddr();
    noDirectoryEnd.ddr.terminateDirectory = false;
    AddTypicalRecords(noDirectoryEnd, 1);
    ok &= Save(dir, "ddr_without_terminator.000", noDirectoryEnd.Bytes());

    Iso8211Writer broken = Ddr();
    // Five faulty definitions: no brackets, an X format, a 41-bit field, three formats for one
    // label and one format for three labels; only MANY and BADF get data.
    broken.Define({"BADF", '1', '6', "No brackets", "A!B", "A,I"});
    broken.Define({"XFMT", '1', '6', "Unsupported", "A", "(X(2))"});
    broken.Define({"BITS", '1', '6', "Odd bit count", "A", "(B(41))"});
    broken.Define({"MANY", '1', '6', "More formats", "A", "(3A)"});
    broken.Define({"FEWR", '1', '6', "Fewer formats", "A!B!C", "(A)"});
    broken.AddRecord({{"0001", UInt(1, 2)}, {"MANY", Text("a")}});
    broken.AddRecord({{"0001", UInt(2, 2)}, {"BADF", Text("a")}});
    ok &= Save(dir, "bad_formats.000", broken.Bytes());

    // Every seed is tried even after one fails; exit status 1 reports a failure, 2 a wrong
    // argument count.
    if (!ok) {
        std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
