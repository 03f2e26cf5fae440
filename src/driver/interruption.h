// The caller's question whether a run is to stop, asked between charts and
// between a chart's layers.
#pragma once

#include <functional>

namespace keelson {

// The caller's question whether to stop, latched: once it said yes the run
// stops and it is not asked again.
class Interruption {
public:
    explicit Interruption(const std::function<bool()>& ask) : ask_(ask) {}
    bool Now() {
        if (!stopped_ && ask_ && ask_()) stopped_ = true;
        return stopped_;
    }
    bool Stopped() const { return stopped_; }

private:
    const std::function<bool()>& ask_;
    bool stopped_ = false;
};

}  // namespace keelson
