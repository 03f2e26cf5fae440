#include "s63/signature.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace keelson::s63 {
namespace {

// The blocks of the text in order: each "//" header line (without "//" and
// blanks at either end, case kept) and the hex digits of the lines under it.
struct Block {
    std::string header;
    std::string hex;
    size_t offset = 0;  // of its header line in the text
};

bool ReadBlocks(std::string_view text, std::vector<Block>& blocks, std::string& error) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        const size_t lineStart = at;
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.substr(0, 2) == "//") {
            std::string_view header = line.substr(2);
            while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
            if (!header.empty() && header.back() == ':') header.remove_suffix(1);
            blocks.push_back({std::string(header), {}, lineStart});
            continue;
        }
        if (blocks.empty()) {
            error = "hexadecimal before the first header";
            return false;
        }
        for (char c : line) {
            if (c == ' ' || c == '\t') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                error = "not hexadecimal under " + blocks.back().header;
                return false;
            }
            blocks.back().hex += c;
        }
    }
    return true;
}

bool BlockBytes(const Block& block, const char* header, Bytes& out, std::string& error) {
    if (block.header != header) {
        error = "\"// " + std::string(header) + "\" expected, \"// " + block.header + "\" found";
        return false;
    }
    std::string hex = block.hex;
    if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
    if (hex.empty() || !ParseHex(hex, out)) {
        error = "no value under \"// " + std::string(header) + "\"";
        return false;
    }
    return true;
}

bool KeyBlocks(const std::vector<Block>& blocks, size_t first, DsaPublicKey& key, std::string& error) {
    if (blocks.size() != first + 4) {
        error = "the public key is not the four blocks BIG p, q, g, y";
        return false;
    }
    return BlockBytes(blocks[first], "BIG p", key.p, error) && BlockBytes(blocks[first + 1], "BIG q", key.q, error) &&
           BlockBytes(blocks[first + 2], "BIG g", key.g, error) && BlockBytes(blocks[first + 3], "BIG y", key.y, error);
}

}  // namespace

std::string SignatureName(std::string_view fileName) {
    if (fileName.size() < 3 || fileName[2] < '1' || fileName[2] > '6') return {};
    std::string name(fileName);
    name[2] = static_cast<char>('I' + (fileName[2] - '1'));
    return name;
}

bool ParseSignatureFile(std::string_view text, SignatureFile& signature, std::string& error) {
    std::vector<Block> blocks;
    if (!ReadBlocks(text, blocks, error)) return false;
    if (blocks.size() != 8) {
        error = std::to_string(blocks.size()) + " blocks, not 8";
        return false;
    }
    if (!BlockBytes(blocks[0], "Signature part R", signature.fileR, error) ||
        !BlockBytes(blocks[1], "Signature part S", signature.fileS, error) ||
        !BlockBytes(blocks[2], "Signature part R", signature.keyR, error) ||
        !BlockBytes(blocks[3], "Signature part S", signature.keyS, error) ||
        !KeyBlocks(blocks, 4, signature.key, error)) {
        return false;
    }
    signature.keyText = std::string(text.substr(blocks[4].offset));
    return true;
}

bool ParsePublicKey(std::string_view text, DsaPublicKey& key, std::string& error) {
    std::vector<Block> blocks;
    return ReadBlocks(text, blocks, error) && KeyBlocks(blocks, 0, key, error);
}

}  // namespace keelson::s63
