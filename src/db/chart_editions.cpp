#include "db/chart_editions.h"

#include "db/layer_sink.h"

namespace keelson {

bool IsLayerTable(std::string_view name) {
    for (const LayerSchema& layer : AllLayers()) {
        const std::string_view prefix = layer.prefix;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        bool digits = true;
        for (char c : name.substr(prefix.size())) digits = digits && c >= '0' && c <= '9';
        if (digits) return true;
    }
    return false;
}

std::string JoinFiles(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

std::vector<std::string> SplitFiles(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string JoinSizes(const std::vector<FileIdentity>& identities) {
    std::vector<std::string> lines;
    for (const FileIdentity& identity : identities) lines.push_back(std::to_string(identity.size));
    return JoinFiles(lines);
}

std::string JoinCrcs(const std::vector<FileIdentity>& identities) {
    std::vector<std::string> lines;
    for (const FileIdentity& identity : identities) lines.push_back(CrcText(identity.crc32));
    return JoinFiles(lines);
}

std::vector<FileIdentity> SplitIdentities(const std::string& sizes, const std::string& crcs, size_t count) {
    const std::vector<std::string> sizeLines = SplitFiles(sizes);
    const std::vector<std::string> crcLines = SplitFiles(crcs);
    if (count == 0 || sizeLines.size() != count || crcLines.size() != count) return {};
    std::vector<FileIdentity> identities(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string& size = sizeLines[i];
        if (size.empty() || size.size() > 19 || size.find_first_not_of("0123456789") != std::string::npos ||
            !ParseCrcText(crcLines[i], identities[i].crc32)) {
            return {};
        }
        identities[i].size = std::stoull(size);
    }
    return identities;
}

bool ChartEdition::operator==(const ChartEdition& other) const {
    return edition == other.edition && update == other.update && baseUpdate == other.baseUpdate &&
           baseIssueDate == other.baseIssueDate && updateIssueDate == other.updateIssueDate &&
           applicationDate == other.applicationDate && files == other.files && identities == other.identities &&
           complete == other.complete;
}

}  // namespace keelson
