// Loader diagnostics: one line on the standard error stream per failure,
// its pieces written back to back, ended by a newline and a flush.
#pragma once

#include <iostream>

namespace keelson {

template <class... Pieces>
void ReportLine(const Pieces&... pieces) {
    (std::cerr << ... << pieces) << std::endl;
}

}  // namespace keelson
